# apprepo_split_debug(TARGET DESTINATION): with APPREPO_SPLIT_DEBUG, the target's debug
# information moves to <file>.debug beside it, the binary is stripped and names that file in a
# debug link (debuggers find it there), and the .debug file is installed to DESTINATION in the
# component "debug". The Debian packages leave this to debhelper, which makes the -dbgsym packages.
function(apprepo_split_debug target destination)
  if(NOT APPREPO_SPLIT_DEBUG)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
                     COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
                             $<TARGET_FILE:${target}>
                     WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
                     VERBATIM)
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${destination} COMPONENT debug)
endfunction()
