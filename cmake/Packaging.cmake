# What `cmake --install` puts in place besides the targets' own rules (src/exports/lib,
# tools/apprepo): the package config for find_package, vnapprepo.pc, the manual pages, bash
# completion, the JSON Schemas, the Ansible collection and the local-facts script; and the zips
# CPack makes on Windows (the library, header and command line; the debug files apart). The
# Debian packages are debian/'s, built by dpkg-buildpackage from these install rules.
include(CMakePackageConfigHelpers)

set(cmake_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VNAppRepo)
install(EXPORT VNAppRepoTargets NAMESPACE VNAppRepo:: DESTINATION ${cmake_config_dir} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/VNAppRepoConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/packaging/VNAppRepoConfig.cmake
                              INSTALL_DESTINATION ${cmake_config_dir})
# The major version is the SONAME's: a 1.x caller works with every 1.y library.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/VNAppRepoConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
# The pc file finds the prefix from its own place, so that the zip may be unpacked anywhere and
# `cmake --install --prefix` may choose another; installed in /usr (the packages) it names /usr,
# which pkg-config then leaves out of the flags as the system's.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND NOT WIN32)
  set(pc_prefix /usr)
else()
  file(RELATIVE_PATH pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/vnapprepo.pc.in ${CMAKE_BINARY_DIR}/packaging/vnapprepo.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/VNAppRepoConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/VNAppRepoConfigVersion.cmake
        DESTINATION ${cmake_config_dir} COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/packaging/vnapprepo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(CPACK_PACKAGE_NAME vnapprepo)
set(CPACK_PACKAGE_VENDOR "VNAppRepo developers")
set(CPACK_PACKAGE_CONTACT "VNAppRepo developers <vnapprepo@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://example.org/vnapprepo")
set(CPACK_STRIP_FILES OFF)  # the debug split strips the binaries once it has kept their debug information
set(CPACK_COMPONENTS_ALL runtime dev tool)

# The JSON Schemas of the command line's JSON output: with the command line in the zip, in the
# architecture-independent vnapprepo-common among the Debian packages.
if(WIN32 OR NOT APPREPO_REGISTER_PREFIX)
  set(schemas_component tool)
else()
  set(schemas_component common)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/schemas/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/vnapprepo/schemas
        COMPONENT ${schemas_component} FILES_MATCHING PATTERN "*.json")

if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "machine-wide register of installed applications")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-win32.txt DESTINATION . RENAME README.txt COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT runtime)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_PACKAGE_FILE_NAME VNAppRepo-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  if(APPREPO_SPLIT_DEBUG)
    list(APPEND CPACK_COMPONENTS_ALL debug)
  endif()
  include(CPack)
  # One zip for what is shipped, one for the debug files.
  cpack_add_component_group(main)
  cpack_add_component_group(debug)
  foreach(component IN ITEMS runtime dev tool)
    cpack_add_component(${component} GROUP main)
  endforeach()
  cpack_add_component(debug GROUP debug)
  return()
endif()

# Manual pages, written as such: apprepo(1) and VNAppRepo(3), and a link to VNAppRepo(3) under
# each function's name, so that `man QueryAppRepoEx` finds it.
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(man_pages)
foreach(page IN ITEMS apprepo.1 VNAppRepo.3)
  add_custom_command(OUTPUT ${man_dir}/${page}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
                     COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/man/${page} > ${man_dir}/${page}.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/packaging/man/${page} VERBATIM)
  list(APPEND man_pages ${man_dir}/${page}.gz)
endforeach()
set(man_function_names InstallAppToRepo UpdateAppRepo DeleteAppRepo QueryAppRepo QueryAppRepoEx GetAppRepoPIDList
                       GetAppRepoPIDListEx SetAppRepoExt GetAppRepoExt GetAppRepoExtEx GetAppRepoExtA
                       GetAppRepoExtAEx GetAppRepoExtCount DeleteAppRepoExt WaitAppRepoChangeEx)
set(man_links)
foreach(name IN LISTS man_function_names)
  file(MAKE_DIRECTORY ${man_dir}/links)
  file(CREATE_LINK VNAppRepo.3.gz ${man_dir}/links/${name}.3.gz SYMBOLIC)
  list(APPEND man_links ${man_dir}/links/${name}.3.gz)
endforeach()
add_custom_target(apprepo_man ALL DEPENDS ${man_pages})
if(WIN32)
  return()
endif()
install(FILES ${man_dir}/VNAppRepo.3.gz ${man_links} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
install(FILES ${man_dir}/apprepo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/apprepo
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT tool)

include(${PROJECT_SOURCE_DIR}/bindings/python/Packaging.cmake)
include(${PROJECT_SOURCE_DIR}/ansible/Packaging.cmake)
