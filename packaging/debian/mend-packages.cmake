# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS), to mend what CPack makes
# otherwise than Debian asks:
#  - its -dbgsym .ddeb files list in md5sums the paths of the build folder instead of the
#    package's, lack the copyright file and changelog, and keep the executable bit on the debug
#    files: their documentation folder becomes a link to that of the package they hold the debug
#    information of (as debhelper does; the .ddeb depends on that package at the same version),
#    the debug files are made 0644 and their md5sums are made anew;
#  - a package with a shared library gets maintainer scripts that call ldconfig, which Debian
#    leaves to the ldconfig trigger the package has: they are dropped.
# Each such package is unpacked, mended and packed again under the same name.
foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package_file} NAME)
  string(REGEX REPLACE "_.*" "" package ${name})
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/mend/${package})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/mend)
  execute_process(COMMAND dpkg-deb -R ${package_file} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  set(mended FALSE)
  if(package_file MATCHES "\\.ddeb$")
    string(REGEX REPLACE "-dbgsym$" "" debugged ${package})
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${debugged} ${tree}/usr/share/doc/${package} SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
    list(FILTER files EXCLUDE REGEX "^usr/share/doc/")
    list(SORT files)
    set(md5sums "")
    foreach(file IN LISTS files)
      file(CHMOD ${tree}/${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      file(MD5 ${tree}/${file} sum)
      string(APPEND md5sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
    file(CHMOD ${tree}/DEBIAN/md5sums PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    set(mended TRUE)
  elseif(EXISTS ${tree}/DEBIAN/triggers)
    file(READ ${tree}/DEBIAN/triggers triggers)
    foreach(script IN ITEMS postinst postrm)
      if(triggers MATCHES "ldconfig" AND EXISTS ${tree}/DEBIAN/${script})
        file(READ ${tree}/DEBIAN/${script} text)
        # CPack's own: a shell script whose one command is ldconfig.
        string(REGEX REPLACE "#[^\n]*|set -e|if[^\n]*then|fi|ldconfig|[ \t\n]" "" rest "${text}")
        if(text MATCHES "ldconfig" AND rest STREQUAL "")
          file(REMOVE ${tree}/DEBIAN/${script})
          set(mended TRUE)
        endif()
      endif()
    endforeach()
  endif()
  if(mended)
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${package_file}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
