# The Ansible local-facts script of the Python binding, included by cmake/Packaging.cmake; the
# module itself is installed by pip, or for python3-vnapprepo by pybuild (debian/rules).
# /etc for the packages (prefix /usr), <prefix>/etc otherwise.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/bindings/python/facts/vnapprepo.fact
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/ansible/facts.d COMPONENT python)
