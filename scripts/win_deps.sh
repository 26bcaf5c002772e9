#!/usr/bin/env bash
# The Windows (i686, mingw-w64) build's tools and libraries, from Debian only: installs the
# cross compiler, Wine and Xvfb, then builds zlib + minizip, zstd, OpenSSL (libcrypto and the
# libssl the tests' HTTPS server needs), libcurl (Schannel) and GoogleTest as static i686
# libraries from the upstream tarballs of Debian's source packages, and copies the complete
# cpp-httplib header and the rapidjson headers from them. Idempotent: everything lands in a
# cache folder named after this script's hash, outside the source tree; a library is rebuilt
# only when its stamp is missing. Prints the prefix folder as its last line.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${LAUNCHER_JOBS:-4}
host=i686-w64-mingw32

hash=$(cat "${BASH_SOURCE[0]}" "$root/cmake/mingw-i686.cmake" | sha256sum | cut -c1-16)
cache=${LAUNCHER_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/launcher-win-deps/$hash}
prefix=$cache/prefix
src=$cache/src
mkdir -p "$prefix" "$src"
export LAUNCHER_WIN_PREFIX=$prefix

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive

# --- tools -----------------------------------------------------------------------------
packages=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
          mingw-w64-i686-dev wine wine32:i386 wine64 xvfb xauth dpkg-dev cmake ninja-build
          make perl)
missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
    need_update=1
fi
# Source packages: Debian's own mirror, the suites of the binary entries.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
   ! grep -qs '^deb-src' /etc/apt/sources.list; then
    "${sudo[@]}" tee /etc/apt/sources.list.d/launcher-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    need_update=1
fi
if [[ ${#missing[@]} -gt 0 || $need_update -eq 1 ]]; then
    "${sudo[@]}" apt-get update -qq
fi
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "Installing: ${missing[*]}" >&2
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# --- sources ---------------------------------------------------------------------------
# fetch PACKAGE: unpacks the upstream tarball of Debian's source package PACKAGE (whatever
# version the archive has) into $src/PACKAGE and prints that folder.
fetch() {
    local pkg=$1 dir=$src/$1
    if [[ ! -f $dir/.unpacked ]]; then
        rm -rf "$dir" "$src/dl-$pkg"
        mkdir -p "$src/dl-$pkg"
        (cd "$src/dl-$pkg" && apt-get source --download-only -qq "$pkg" >&2)
        local tarball
        tarball=$(ls "$src/dl-$pkg"/*.orig.tar.* | grep -v '\.asc$' | head -n1)
        mkdir -p "$dir"
        tar -xf "$tarball" -C "$dir" --strip-components=1
        touch "$dir/.unpacked"
    fi
    echo "$dir"
}

stamp() { [[ -f $prefix/.stamp-$1 ]]; }
done_stamp() { touch "$prefix/.stamp-$1"; }

toolchain=$root/cmake/mingw-i686.cmake
cmake_build() {  # cmake_build SOURCE BUILD [cmake options...]
    local s=$1 b=$2
    shift 2
    cmake -S "$s" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >&2
    cmake --build "$b" -j "$jobs" >&2
    cmake --install "$b" >&2
}

# --- zlib and minizip ------------------------------------------------------------------
if ! stamp zlib; then
    z=$(fetch zlib)
    # The library's own sources, compiled directly (Debian's tarball has no win32 makefiles).
    mkdir -p "$src/zlib-build" "$prefix/lib"
    for f in "$z"/*.c; do
        $host-gcc -O2 -I"$z" -c "$f" -o "$src/zlib-build/$(basename "$f" .c).o" >&2
    done
    rm -f "$prefix/lib/libz.a"
    $host-ar rcs "$prefix/lib/libz.a" "$src/zlib-build"/*.o
    install -D -m644 "$z/zlib.h" "$prefix/include/zlib.h"
    install -D -m644 "$z/zconf.h" "$prefix/include/zconf.h"
    # minizip ships in zlib's contrib folder; the launcher includes it as <minizip/...>.
    m=$z/contrib/minizip
    mkdir -p "$src/minizip-build" "$prefix/include/minizip"
    rm -f "$prefix/lib/libminizip.a"
    for f in ioapi unzip zip iowin32; do
        $host-gcc -O2 -I"$z" -c "$m/$f.c" -o "$src/minizip-build/$f.o" >&2
        install -m644 "$m/$f.h" "$prefix/include/minizip/$f.h"
    done
    install -m644 "$m/crypt.h" "$prefix/include/minizip/crypt.h"
    $host-ar rcs "$prefix/lib/libminizip.a" "$src/minizip-build"/*.o
    done_stamp zlib
fi

# --- zstd ------------------------------------------------------------------------------
if ! stamp zstd; then
    z=$(fetch libzstd)
    cmake_build "$z/build/cmake" "$src/zstd-build" -DZSTD_BUILD_PROGRAMS=OFF \
        -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF \
        -DZSTD_MULTITHREAD_SUPPORT=OFF
    done_stamp zstd
fi

# --- OpenSSL ---------------------------------------------------------------------------
if ! stamp openssl; then
    o=$(fetch openssl)
    (cd "$o" && ./Configure mingw --cross-compile-prefix=$host- --prefix="$prefix" \
        --libdir=lib no-shared no-tests no-module no-engine no-legacy \
        no-dso no-asm >&2 &&
        make -j "$jobs" build_libs >&2 && make install_dev >&2)
    done_stamp openssl
fi

# --- libcurl (Schannel) ----------------------------------------------------------------
if ! stamp curl; then
    c=$(fetch curl)
    cmake_build "$c" "$src/curl-build" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
        -DCURL_ZLIB=ON -DZLIB_ROOT="$prefix" -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
        -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
        -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON \
        -DCURL_STATICLIB=ON -DENABLE_UNICODE=OFF
    done_stamp curl
fi

# --- GoogleTest --------------------------------------------------------------------------
if ! stamp gtest; then
    g=$(fetch googletest)
    cmake_build "$g" "$src/gtest-build" -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON \
        -DINSTALL_GTEST=ON
    done_stamp gtest
fi

# --- headers: cpp-httplib (complete, header-only) and rapidjson ------------------------
if ! stamp headers; then
    h=$(fetch cpp-httplib)
    install -D -m644 "$h/httplib.h" "$prefix/include/httplib.h"
    r=$(fetch rapidjson)
    rm -rf "$prefix/include/rapidjson"
    cp -r "$r/include/rapidjson" "$prefix/include/rapidjson"
    done_stamp headers
fi

echo "$prefix"
