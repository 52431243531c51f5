# The Ansible collection vnapprepo.register, included by cmake/Packaging.cmake: where Ansible finds
# the system's collections (vnapprepo-ansible).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/ansible/ansible_collections/vnapprepo/register
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/ansible/collections/ansible_collections/vnapprepo
        COMPONENT ansible PATTERN __pycache__ EXCLUDE)
