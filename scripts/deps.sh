#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demonstration need, only those
# that are missing. Non-interactive; through sudo when not run as root.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ninja-build
    rapidjson-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
    libcurl4-openssl-dev libcpp-httplib-dev libssl-dev
    zlib1g-dev libminizip-dev libzstd-dev zstd
    libsdl2-dev libsdl2-ttf-dev fontconfig fonts-liberation
    nginx curl unzip libarchive-tools openssl hyperfine time python3
    imagemagick
    nsis osslsigncode
)

missing=()
for p in "${packages[@]}"; do
    # One status line per installed architecture (a package may be there for i386 as well).
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -x "install ok installed" >/dev/null ||
        missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
