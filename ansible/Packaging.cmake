# The Ansible collection as a Debian package, included by cmake/Packaging.cmake before CPack:
# vnapprepo-ansible, the collection vnapprepo.register where Ansible finds the system's collections.
set(deb_ansible vnapprepo-ansible)
list(APPEND CPACK_COMPONENTS_ALL ansible)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/ansible/ansible_collections/vnapprepo/register
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/ansible/collections/ansible_collections/vnapprepo
        COMPONENT ansible PATTERN __pycache__ EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/ansible/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${deb_ansible} COMPONENT ansible)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${deb_ansible} COMPONENT ansible)

set(CPACK_DEBIAN_ANSIBLE_PACKAGE_NAME ${deb_ansible})
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_DEPENDS "ansible-core | ansible")
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_SUGGESTS python3-vnapprepo)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_ANSIBLE_DEBUGINFO_PACKAGE OFF)
set(CPACK_DEBIAN_ANSIBLE_DESCRIPTION
    "machine-wide register of installed applications - Ansible collection
VNAppRepo keeps one register per machine of the applications installed on it.
.
This package holds the Ansible collection vnapprepo.register for the
controller: the module app registers, changes and removes applications on
managed hosts, app_info reads their registers, backup backs them up and
restores them. The managed hosts need python3-vnapprepo or apprepo (apprepo
for backup).")
