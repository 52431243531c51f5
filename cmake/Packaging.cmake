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

if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "machine-wide register of installed applications")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-win32.txt DESTINATION . RENAME README.txt COMPONENT runtime)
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

# One copyright file and changelog per Debian package, as Debian asks.
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
                OUTPUT_FILE ${changelog_gz} COMMAND_ERROR_IS_FATAL ANY)
set(deb_runtime libvnapprepo${PROJECT_VERSION_MAJOR})
set(deb_dev libvnapprepo-dev)
set(deb_tool apprepo)
foreach(component IN ITEMS runtime dev tool)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${deb_${component}} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A shlibs file and the ldconfig trigger for the library package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Debug information in <package>-dbgsym .ddeb files, the binaries of the packages stripped.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(exact_version "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${deb_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "machine-wide register of installed applications - library
VNAppRepo keeps one register per machine of the applications installed on it:
product ID, version, path, descriptive values and extension values.
.
This package holds the shared library and creates the register's folder
below ${APPREPO_REGISTER_PREFIX}.")
if(APPREPO_REGISTER_PREFIX)
  # Scripts of our own replace CPack's, so the ldconfig trigger is ours to give too.
  set(runtime_scripts ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
  foreach(script IN ITEMS postinst postrm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in
                   ${CMAKE_BINARY_DIR}/packaging/debian/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
    list(APPEND runtime_scripts ${CMAKE_BINARY_DIR}/packaging/debian/${script})
  endforeach()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${runtime_scripts})
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${deb_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${deb_runtime} ${exact_version}")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "machine-wide register of installed applications - development files
VNAppRepo keeps one register per machine of the applications installed on it.
.
This package holds the header VNAppRepo.h, the CMake package config
(find_package(VNAppRepo)) and vnapprepo.pc for pkg-config.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${deb_tool})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
# The register's folder comes with the library package.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${deb_runtime} ${exact_version}")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
    "machine-wide register of installed applications - command line
VNAppRepo keeps one register per machine of the applications installed on it.
.
This package holds apprepo, which registers, shows, lists, changes and
removes applications, and looks into register files.")
include(${PROJECT_SOURCE_DIR}/bindings/python/Packaging.cmake)
include(${PROJECT_SOURCE_DIR}/ansible/Packaging.cmake)
include(CPack)
