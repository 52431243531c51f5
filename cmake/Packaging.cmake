# What `cmake --install` puts in place besides the targets' own rules (src/exports/lib,
# tools/apprepo): the package config for find_package, vnapprepo.pc, and the packages CPack
# makes: Debian packages on Linux (libvnapprepo1, libvnapprepo-dev, apprepo and their -dbgsym;
# python3-vnapprepo and vnapprepo-ansible from bindings/python and ansible/),
# zips on Windows (the library, header and command line; the debug files apart).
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
                       GetAppRepoExtAEx GetAppRepoExtCount DeleteAppRepoExt)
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

# One copyright file and changelog per Debian package, as Debian asks.
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
                OUTPUT_FILE ${changelog_gz} COMMAND_ERROR_IS_FATAL ANY)
set(deb_runtime libvnapprepo${PROJECT_VERSION_MAJOR})
set(deb_dev libvnapprepo-dev)
set(deb_tool apprepo)
set(deb_common vnapprepo-common)
set(deb_components runtime dev tool)
if(APPREPO_REGISTER_PREFIX)
  list(APPEND deb_components common)
  list(APPEND CPACK_COMPONENTS_ALL common)
endif()
foreach(component IN LISTS deb_components)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${deb_${component}} COMPONENT ${component})
endforeach()
# The binaries as Debian ships them: no .comment section (the compiler's version strings).
install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/apprepo\")"
        COMPONENT tool)
install(CODE "file(GLOB libraries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libVNAppRepo.so.*.*\")
              execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment \${libraries})"
        COMPONENT runtime)
# A lintian false positive: machine code that happens to spell "nam".
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/apprepo.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME apprepo COMPONENT tool)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VNAppRepo developers <vnapprepo@example.org>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library package's shlibs, symbols and ldconfig trigger are ours; the scripts calling ldconfig
# that CPack gives it are dropped again (packaging/debian/mend-packages.cmake).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Debug information in <package>-dbgsym .ddeb files, the binaries of the packages stripped; the
# .ddeb files are then mended (packaging/debian/mend-packages.cmake: their md5sums and
# documentation).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/mend-packages.cmake)
set(exact_version "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${deb_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "machine-wide register of installed applications - library
VNAppRepo keeps one register per machine of the applications installed on it:
product ID, version, path, descriptive values and extension values.
.
This package holds the shared library.")
# The symbols file: each export in its version node, since the release it came with.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/debian/shlibs
     "libVNAppRepo ${PROJECT_VERSION_MAJOR} ${deb_runtime} (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers
                                               ${PROJECT_SOURCE_DIR}/packaging/debian/symbols
                                               ${CMAKE_BINARY_DIR}/packaging/debian/shlibs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(APPREPO_REGISTER_PREFIX)
  # The register's folders belong to a package of their own, which the library needs and which
  # does not carry the SONAME in its name: a later libvnapprepo2 shares it, and purging a library
  # package never takes the registrations of every program with it.
  set(register_folder ${APPREPO_REGISTER_PREFIX}/drive_c/Varnolt/Common)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/empty)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/packaging/empty/ DESTINATION ${register_folder} COMPONENT common
          DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
  set(common_scripts)
  foreach(script IN ITEMS postinst postrm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in
                   ${CMAKE_BINARY_DIR}/packaging/debian/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
    list(APPEND common_scripts ${CMAKE_BINARY_DIR}/packaging/debian/${script})
  endforeach()
  set(CPACK_DEBIAN_COMMON_PACKAGE_NAME ${deb_common})
  set(CPACK_DEBIAN_COMMON_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_COMMON_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_COMMON_PACKAGE_CONTROL_EXTRA ${common_scripts})
  set(CPACK_DEBIAN_COMMON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_COMMON_DESCRIPTION
      "machine-wide register of installed applications - register folder
VNAppRepo keeps one register per machine of the applications installed on it.
.
This package holds the machine's register folder below
${APPREPO_REGISTER_PREFIX} and an empty register in it (removing or
purging it never deletes registrations), and the JSON Schemas of the
JSON output of apprepo.")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${deb_common} (>= ${PROJECT_VERSION})")
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${deb_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${deb_runtime} ${exact_version}")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "machine-wide register of installed applications - development files
VNAppRepo keeps one register per machine of the applications installed on it.
.
This package holds the header VNAppRepo.h, the CMake package config
(find_package(VNAppRepo)), vnapprepo.pc for pkg-config and the manual page
VNAppRepo(3).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${deb_tool})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${deb_runtime} ${exact_version}")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
    "machine-wide register of installed applications - command line
VNAppRepo keeps one register per machine of the applications installed on it.
.
This package holds apprepo, which registers, shows, lists, changes and
removes applications, exports and imports the register, and looks into
register files, with its manual page and bash completion.")
include(${PROJECT_SOURCE_DIR}/bindings/python/Packaging.cmake)
include(${PROJECT_SOURCE_DIR}/ansible/Packaging.cmake)
include(CPack)
