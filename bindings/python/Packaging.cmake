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
# Its metadata (version, licence, summary) as a dist-info folder, so that importlib.metadata and
# pip see the package: made from pyproject.toml by setuptools, for Debian's python3 the package
# serves.
find_program(APPREPO_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(APPREPO_SYSTEM_PYTHON)
  set(python_metadata ${CMAKE_BINARY_DIR}/python-metadata)
  set(dist_info ${python_metadata}/vnapprepo-${PROJECT_VERSION}.dist-info)
  add_custom_command(OUTPUT ${dist_info}/METADATA
                     COMMAND ${CMAKE_COMMAND} -E rm -rf ${python_metadata}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${python_metadata}
                     COMMAND ${APPREPO_SYSTEM_PYTHON} -c
                             "import sys; from setuptools import build_meta; build_meta.prepare_metadata_for_build_wheel(sys.argv[1])"
                             ${python_metadata} > /dev/null
                     WORKING_DIRECTORY ${binding_source}
                     DEPENDS ${binding_source}/pyproject.toml ${binding_source}/README.md VERBATIM)
  add_custom_target(python_metadata ALL DEPENDS ${dist_info}/METADATA)
  install(FILES ${dist_info}/METADATA ${dist_info}/top_level.txt
          DESTINATION lib/python3/dist-packages/vnapprepo-${PROJECT_VERSION}.dist-info COMPONENT python)
else()
  message(WARNING "no /usr/bin/python3 (apt-get install python3-setuptools): python3-vnapprepo has no dist-info")
endif()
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
