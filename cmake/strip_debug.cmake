# Windows binaries are shipped stripped: a self-update downloads "launcher.exe" and
# "expapply.dll" whole. The debugging information of a build that has it stays in the build,
# in "<binary folder>/.debug/<binary name>.debug", and the binary carries a debug link to it
# (gdb looks for the file there by itself).
#
#   launcher_strip_debug(target)
find_program(LAUNCHER_OBJCOPY NAMES ${LAUNCHER_MINGW_HOST}-objcopy objcopy REQUIRED)
function(launcher_strip_debug target)
    if(NOT CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
        return()
    endif()
    set(binary $<TARGET_FILE:${target}>)
    set(debug_dir $<TARGET_FILE_DIR:${target}>/.debug)
    set(debug_file ${debug_dir}/$<TARGET_FILE_NAME:${target}>.debug)
    # The link is added from inside the folder: it names the file, not the build's path.
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory ${debug_dir}
        COMMAND ${LAUNCHER_OBJCOPY} --only-keep-debug ${binary} ${debug_file}
        COMMAND ${LAUNCHER_OBJCOPY} --strip-all ${binary}
        COMMAND ${CMAKE_COMMAND} -E chdir ${debug_dir}
                ${LAUNCHER_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug ${binary}
        COMMENT "Stripping ${target}, debugging information in .debug/"
        VERBATIM)
endfunction()
