# The Python binding as a Debian package, included by cmake/Packaging.cmake before CPack:
# python3-vnapprepo, the package vnapprepo for Debian's python3 and the local-facts script
# /etc/ansible/facts.d/vnapprepo.fact.
set(binding_source ${PROJECT_SOURCE_DIR}/bindings/python)
set(deb_python python3-vnapprepo)
list(APPEND CPACK_COMPONENTS_ALL python)

# Debian's python3 looks here for the packages of the system.
install(FILES ${binding_source}/src/vnapprepo/__init__.py ${binding_source}/src/vnapprepo/_errors.py
              ${binding_source}/src/vnapprepo/_library.py ${binding_source}/src/vnapprepo/py.typed
        DESTINATION lib/python3/dist-packages/vnapprepo COMPONENT python)
# backup and restore, which run apprepo.
install(FILES ${binding_source}/src/vnapprepo/_command.py
        DESTINATION lib/python3/dist-packages/vnapprepo COMPONENT python)
# /etc for the packages (prefix /usr), <prefix>/etc otherwise.
install(PROGRAMS ${binding_source}/facts/vnapprepo.fact
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/ansible/facts.d COMPONENT python)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${deb_python} COMPONENT python)

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${deb_python})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
# The binding loads the library by its SONAME; the facts script runs with python3.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${deb_runtime} ${exact_version}, python3:any")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_DEBUGINFO_PACKAGE OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${binding_source}/debian/postinst ${binding_source}/debian/prerm ${binding_source}/debian/conffiles)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "machine-wide register of installed applications - Python 3 binding
VNAppRepo keeps one register per machine of the applications installed on it.
.
This package holds the Python 3 module vnapprepo, a typed layer over the
shared library (ctypes, nothing to compile), and the Ansible local-facts
script that reports the register as ansible_local.vnapprepo.")
