#!/usr/bin/env bash
# Builds the native build's own static libraries from Debian's source packages (the pristine
# upstream tarballs, whatever versions the archive has) into a cache folder outside the source
# tree, so that a start loads a dozen shared libraries instead of ninety:
# - libcurl: HTTP and HTTPS over OpenSSL only (no other protocol, no LDAP, Kerberos, SSH,
#   RTMP, IDN, PSL or HTTP/2 libraries);
# - SDL2 with video, events and timers only (no audio, joystick or GPU back-ends; X11 loaded at
#   run time when a display is used) and SDL2_ttf on the system's FreeType, without HarfBuzz.
# Idempotent: what is there is kept. The build uses each one when it exists, and Debian's
# shared libraries otherwise.
#
#   scripts/native_deps.sh [CACHE_DIR]     (default $LAUNCHER_NATIVE_DEPS or
#                                            ~/.cache/launcher-native-deps)
set -euo pipefail
cache=${1:-${LAUNCHER_NATIVE_DEPS:-$HOME/.cache/launcher-native-deps}}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
prefix="$cache/curl"
sdl_prefix="$cache/sdl2"
if [[ -f "$prefix/.complete" && -f "$sdl_prefix/.complete" ]]; then
    echo "native libraries: $cache (cached)"
    exit 0
fi

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
need=()
for p in dpkg-dev libssl-dev zlib1g-dev libsdl2-dev libfreetype-dev cmake ninja-build; do
    [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" == "install ok installed" ]] ||
        need+=("$p")
done
if ((${#need[@]})); then
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# Downloads and unpacks the upstream tarball of source package $1 into a fresh $src; prints
# the unpacked folder. Source packages need a deb-src line: one for the system's own archive
# is added when missing.
src="$cache/src"
fetch_source() {
    rm -rf "$src"
    mkdir -p "$src"
    cd "$src"
    if ! apt-get source --download-only "$1" > apt.log 2>&1; then
        if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
            . /etc/os-release
            printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
                "$VERSION_CODENAME" "$VERSION_CODENAME" |
                "${sudo[@]}" tee /etc/apt/sources.list.d/launcher-deb-src.sources > /dev/null
            "${sudo[@]}" apt-get update -qq
        fi
        apt-get source --download-only "$1" > apt.log 2>&1 || { cat apt.log >&2; exit 1; }
    fi
    local tarball
    tarball=$(ls "$1"_*.orig.tar.* | head -n 1)
    tar -xf "$tarball"
    find "$src" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

if [[ ! -f "$prefix/.complete" ]]; then
rm -rf "$prefix"
dir=$(fetch_source curl)
cd "$dir"

echo "native libcurl: building $(basename "$dir") into $prefix"
# Debian's CA locations, so that verification works as with the system's libcurl. The file
# protocol stays compiled in (the launcher refuses it by option): without it a redirect to a
# file URL is a malformed URL instead of a refused protocol.
./configure --prefix="$prefix" --disable-shared --enable-static --with-pic \
    --with-openssl --with-zlib --with-ca-bundle=/etc/ssl/certs/ca-certificates.crt \
    --with-ca-path=/etc/ssl/certs \
    --enable-http --enable-file --disable-ftp --disable-ldap --disable-ldaps --disable-rtsp \
    --disable-dict --disable-telnet --disable-tftp --disable-pop3 \
    --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt \
    --disable-manual --disable-docs --disable-ntlm --disable-ntlm-wb --disable-kerberos-auth \
    --disable-negotiate-auth --disable-aws --disable-netrc --disable-unix-sockets \
    --disable-alt-svc --disable-hsts --disable-doh --disable-websockets \
    --without-libpsl --without-brotli --without-zstd --without-libidn2 --without-nghttp2 \
    --without-nghttp3 --without-ngtcp2 --without-librtmp --without-libssh2 --without-libssh \
    --without-gssapi --without-libgsasl --without-hyper --enable-threaded-resolver \
    > "$src/configure.log" 2>&1 || { tail -n 40 "$src/configure.log" >&2; exit 1; }
make -j"${JOBS:-4}" -C lib > "$src/make.log" 2>&1 || { tail -n 40 "$src/make.log" >&2; exit 1; }
make -C lib install > /dev/null
make -C include install > /dev/null
make install-pkgconfigDATA > /dev/null
touch "$prefix/.complete"
echo "native libcurl: $prefix"
fi

if [[ ! -f "$sdl_prefix/.complete" ]]; then
    rm -rf "$sdl_prefix"
    dir=$(fetch_source libsdl2)
    cd "$dir"
    echo "native SDL2: building $(basename "$dir") into $sdl_prefix"
    ./configure --prefix="$sdl_prefix" --disable-shared --enable-static --with-pic \
        --disable-audio --disable-joystick --disable-haptic --disable-hidapi --disable-sensor \
        --disable-power --disable-video-opengl --disable-video-opengles --disable-video-vulkan \
        --disable-video-kmsdrm --disable-video-rpi --disable-video-directfb --disable-dbus \
        --disable-ime --disable-ibus --disable-fcitx --disable-libudev --disable-libsamplerate \
        --disable-pulseaudio --disable-alsa --disable-pipewire --disable-jack --disable-sndio \
        --disable-esd --disable-nas --disable-arts --enable-video-x11 --enable-x11-shared \
        --enable-video-wayland --enable-wayland-shared --enable-libdecor-shared \
        --enable-video-offscreen --enable-video-dummy \
        > "$src/configure.log" 2>&1 || { tail -n 40 "$src/configure.log" >&2; exit 1; }
    make -j"${JOBS:-4}" > "$src/make.log" 2>&1 || { tail -n 40 "$src/make.log" >&2; exit 1; }
    make install > /dev/null
    dir=$(fetch_source libsdl2-ttf)
    cd "$dir"
    echo "native SDL2_ttf: building $(basename "$dir") into $sdl_prefix"
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
        -DSDL2TTF_HARFBUZZ=OFF -DSDL2TTF_VENDORED=OFF -DSDL2TTF_SAMPLES=OFF \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_PREFIX_PATH="$sdl_prefix" \
        -DCMAKE_INSTALL_PREFIX="$sdl_prefix" > "$src/cmake.log" 2>&1 ||
        { tail -n 40 "$src/cmake.log" >&2; exit 1; }
    cmake --build build -j"${JOBS:-4}" > "$src/make.log" 2>&1 ||
        { tail -n 40 "$src/make.log" >&2; exit 1; }
    cmake --install build > /dev/null
    touch "$sdl_prefix/.complete"
    echo "native SDL2: $sdl_prefix"
fi
rm -rf "$src"
