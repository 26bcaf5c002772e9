# The libraries of the Windows build, from the prefix scripts/win_deps.sh filled: static
# i686 builds, presented under the target names the POSIX build gets from pkg-config.
set(prefix ${LAUNCHER_WIN_PREFIX})
if(NOT prefix OR NOT EXISTS ${prefix}/include/zlib.h)
    message(FATAL_ERROR "LAUNCHER_WIN_PREFIX must name the prefix of scripts/win_deps.sh")
endif()

function(launcher_static_import target)
    cmake_parse_arguments(arg "" "" "LIBS;SYSTEM;DEFINES" ${ARGN})
    set(files)
    foreach(lib ${arg_LIBS})
        find_library(lib_${lib} NAMES ${lib} PATHS ${prefix}/lib NO_DEFAULT_PATH REQUIRED)
        list(APPEND files ${lib_${lib}})
    endforeach()
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
        INTERFACE_LINK_LIBRARIES "${files};${arg_SYSTEM}"
        INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINES}")
endfunction()

set(RAPIDJSON_INCLUDE_DIR ${prefix}/include)
launcher_static_import(ZLIB::ZLIB LIBS z)
launcher_static_import(PkgConfig::MINIZIP LIBS minizip SYSTEM ZLIB::ZLIB)
launcher_static_import(PkgConfig::ZSTD LIBS zstd)
launcher_static_import(OpenSSL::Crypto LIBS crypto SYSTEM ws2_32 crypt32 advapi32 user32)
launcher_static_import(OpenSSL::SSL LIBS ssl crypto SYSTEM ws2_32 crypt32 advapi32 user32)
launcher_static_import(PkgConfig::CURL LIBS curl
    SYSTEM ZLIB::ZLIB ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi normaliz winmm
    DEFINES CURL_STATICLIB)
# Complete header-only cpp-httplib (Debian's binary package ships a split one).
launcher_static_import(PkgConfig::HTTPLIB SYSTEM OpenSSL::SSL ws2_32 crypt32)

set(GTest_DIR ${prefix}/lib/cmake/GTest)

# The names the folder libraries use for libcurl and SDL2 (no SDL2 on Windows: the window is
# Win32's own).
add_library(launcher_curl INTERFACE)
target_link_libraries(launcher_curl INTERFACE PkgConfig::CURL)
add_library(launcher_sdl2 INTERFACE)
