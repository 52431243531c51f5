# The Python binding and the Ansible collection as Debian packages, included by
# cmake/Packaging.cmake before CPack: python3-vnapprepo (the package vnapprepo for Debian's
# python3 and the local-facts script /etc/ansible/facts.d/vnapprepo.fact) and vnapprepo-ansible
# (the collection vnapprepo.register where ansible finds collections of the system).
set(binding_source ${PROJECT_SOURCE_DIR}/bindings/python)
set(deb_python python3-vnapprepo)
set(deb_ansible vnapprepo-ansible)
list(APPEND CPACK_COMPONENTS_ALL python ansible)

# Debian's python3 looks here for the packages of the system.
install(FILES ${binding_source}/src/vnapprepo/__init__.py ${binding_source}/src/vnapprepo/_errors.py
              ${binding_source}/src/vnapprepo/_library.py ${binding_source}/src/vnapprepo/py.typed
        DESTINATION lib/python3/dist-packages/vnapprepo COMPONENT python)
# /etc for the packages (prefix /usr), <prefix>/etc otherwise.
install(PROGRAMS ${binding_source}/facts/vnapprepo.fact
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/ansible/facts.d COMPONENT python)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/ansible/ansible_collections/vnapprepo/register
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/ansible/collections/ansible_collections/vnapprepo
        COMPONENT ansible PATTERN __pycache__ EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/ansible/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME ${deb_ansible} COMPONENT ansible)
foreach(component IN ITEMS python ansible)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${deb_${component}} COMPONENT ${component})
endforeach()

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

set(CPACK_DEBIAN_ANSIBLE_PACKAGE_NAME ${deb_ansible})
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_DEPENDS "ansible-core | ansible")
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_SUGGESTS "${deb_python}")
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_ANSIBLE_DEBUGINFO_PACKAGE OFF)
set(CPACK_DEBIAN_ANSIBLE_DESCRIPTION
    "machine-wide register of installed applications - Ansible collection
VNAppRepo keeps one register per machine of the applications installed on it.
.
This package holds the Ansible collection vnapprepo.register for the
controller: the module app registers, changes and removes applications on
managed hosts, app_info reads their registers. The managed hosts need
python3-vnapprepo or apprepo.")
