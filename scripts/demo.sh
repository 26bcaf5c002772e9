#!/usr/bin/env bash
# The main job, end to end on this machine: installs what is missing, builds, makes a release
# signing key and a launcher built with its public key, publishes a signed demonstration
# release (launcher, app loader and game, up to three versions of the game) with
# release_publisher, serves it with nginx on a free loopback port behind two CDN base URLs (a
# mirror first, then the publisher's own CDN), installs the launcher into a demonstration
# folder whose cached URL configuration points at that server, and runs it four times:
#   1. a fresh installation: the app loader and the game come as full packages;
#   2. after the publisher raised both versions: both are updated with patches;
#   3. with nothing new: everything is current, nothing is downloaded;
#   4. after the publisher raised the game again and the mirror turned hostile (its manifest
#      offers a patch of its own, and it serves a background picture of its own): the
#      mirror's manifest, patch and picture are refused, the update comes from the second CDN
#      and the window keeps the publisher's picture.
# Then it checks the published release over HTTP (release_publisher check: it passes, and
# fails with a package moved away), prints the upload order, and builds a players' installer
# signed with a throw-away code-signing certificate (of the Windows build's launcher when
# build/windows has one). Each run's versions, downloads and log are printed; the app
# loader's own record of what it received closes the output. Without a display the launcher runs off-screen and each run's
# window is saved as a PNG.
#
#   scripts/demo.sh [BUILD_DIR]      (default build/plain, the build of scripts/test.sh plain)
#
# Everything the demonstration writes is in BUILD_DIR/demo (the user's own folders are not
# touched: the launcher's application data, registry and lock live there as well); the
# launcher with the demonstration's key is built in BUILD_DIR/demo-signed-launcher.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(mkdir -p "${1:-$root/build/plain}" && cd "${1:-$root/build/plain}" && pwd)
jobs=${DEMO_JOBS:-$(nproc 2>/dev/null || echo 2)}  # DEMO_JOBS: parallel build jobs
readonly run_timeout_s=120
readonly record_wait_s=30
readonly game_pack_mib=8

say() { printf '\n== %s\n' "$*"; }

say "dependencies"
"$root/scripts/deps.sh"

say "build in $build"
configure=(-G Ninja)
# A build folder configured before keeps its own build type.
[[ -f "$build/CMakeCache.txt" ]] || configure+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
cmake -S "$root" -B "$build" "${configure[@]}" > /dev/null
cmake --build "$build" -j "$jobs" --target launcher release_publisher expapply \
    demo_app_loader demo_content demo_window_shim
# shellcheck source=/dev/null
source "$build/tools/demo/build.env"
DEMO_SOURCES="$root/tools/demo"
# shellcheck source=lib/demo_release.sh
source "$root/scripts/lib/demo_release.sh"

work="$build/demo"
nginx_state="$work/nginx"
cleanup() { "$root/scripts/nginx.sh" stop "$nginx_state" || true; }
trap cleanup EXIT
"$root/scripts/nginx.sh" stop "$nginx_state" 2> /dev/null || true
rm -rf "$work"
mkdir -p "$work"/{release,stage,records,screenshots,home/data,home/config,home/run}
chmod 700 "$work/home/run"

say "a release signing key and a launcher that requires it"
"$PUBLISHER" keygen --out "$work/signing" | sed 's/^/  /'
signing_key="$work/signing/release_signing_key.pem"
signed_build="$build/demo-signed-launcher"
signed_configure=(-G Ninja -DLAUNCHER_BUILD_TESTS=OFF
                  -DLAUNCHER_RELEASE_PUBLIC_KEYS="$(cat "$work/signing/release_public_key.txt")")
[[ -f "$signed_build/CMakeCache.txt" ]] || signed_configure+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
cmake -S "$root" -B "$signed_build" "${signed_configure[@]}" > /dev/null
cmake --build "$signed_build" -j "$jobs" --target launcher
LAUNCHER_EXE="$signed_build/launcher.exe"
echo "  $LAUNCHER_EXE accepts documents signed with that key only"

say "nginx on loopback"
port=$("$root/scripts/nginx.sh" start "$work/release" "$nginx_state")
base="http://127.0.0.1:$port"
echo "serving $work/release at $base (configuration $nginx_state/nginx.conf)"

say "publish the demonstration release, signed"
publisher() { "$PUBLISHER" "$@" | sed 's/^/  /'; }
signed=(--signing-key "$signing_key" --signature-days 30)
mirror="$work/release/cdn/mirror"
# The mirror copies what the publisher's CDN has.
sync_mirror() { rm -rf "$mirror" && mkdir -p "$mirror" && cp -R "$work/release/cdn/prod" "$mirror/"; }
head -c 20 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$work/stage/rum.key"
"$DEMO_CONTENT" images "$work/stage/images"
publisher portal "${signed[@]}" --release "$work/release" --portal "$base/portal" \
    --cdn "$base/cdn/mirror" --cdn "$base/cdn" --rum-url "$base/rum/log" --dump-url "$base/rum/crash" --rum-key-file "$work/stage/rum.key" \
    --images "$work/stage/images"
stage_launcher "$work/stage/launcher" "$work/stage/images"
stage_loader "$work/stage/loader-1.0.0" 1.0.0
stage_game "$work/stage/game-1.0.0" 1.0.0 "$game_pack_mib"
publisher component "${signed[@]}" --kind launcher --version "$LAUNCHER_RECORD_VERSION" \
    --source "$work/stage/launcher" --release "$work/release"
publisher component "${signed[@]}" --kind app_loader --version 1.0.0 --source "$work/stage/loader-1.0.0" \
    --release "$work/release"
publisher component "${signed[@]}" --kind app_game --version 1.0.0 --source "$work/stage/game-1.0.0" \
    --release "$work/release"
sync_mirror

say "install the launcher"
install="$work/install"
mkdir -p "$install"
cp -R "$work/stage/launcher/." "$install/"
publisher cache-config --release "$work/release" --install "$install"
echo "  installed into $install"

headless=""
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    headless=yes
    echo "  no display: the window runs off-screen and is saved as PNG"
fi

record_version() {  # the "version" of a version record, "(none)" without one
    local v=""
    [[ -f "$1" ]] && v=$(sed -n 's/.*"version"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' "$1" | head -n 1)
    echo "${v:-(none)}"
}
loader_record="$install/storage/app_loader_version.json"
game_record="$install/Game/app_game_version.json"

# Requests of the access log after line $1: what the run downloaded.
summarise_requests() {
    local from=$1
    tail -n +"$((from + 1))" "$nginx_state/access.log" | awk '
        { conn[$1] = 1; requests++ }
        $4 ~ /\.(zip|rtp)$/ && $5 ~ /^20/ {
            n = split($4, parts, "/")
            kind = ($5 == 206) ? "range of" : ($4 ~ /\.rtp$/) ? "patch" : "full package"
            printf "    downloaded %-12s %-40s %10d bytes\n", kind, parts[n], $6
            packages++
        }
        $4 ~ /\.json$/ { manifests++ }
        $4 ~ /^\/cdn\/resources\// { if ($5 == 304) images304++; else if ($5 ~ /^20/) images200++ }
        $4 ~ /^\/portal\// { portal++ }
        $3 == "POST" && $4 == "/rum/log" { telemetry++ }
        END {
            if (!packages) print "    downloaded no package"
            printf "    %d requests on %d connections: %d manifests, %d portal documents, ", requests, length(conn), manifests, portal
            printf "images %d fetched / %d not modified, %d telemetry posts\n", images200, images304, telemetry
        }'
}

run=0
run_launcher() {
    run=$((run + 1))
    local title=$1 record="$work/records/run$run.json" shot="$work/screenshots/run$run.png"
    local before_loader before_game lines status waited
    say "run $run: $title"
    before_loader=$(record_version "$loader_record")
    before_game=$(record_version "$game_record")
    lines=$(wc -l < "$nginx_state/access.log")
    local env=(XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
               XDG_RUNTIME_DIR="$work/home/run" TBX_LOG_LEVEL=debug
               DEMO_APP_LOADER_RECORD="$record")
    [[ -n "$headless" ]] && env+=(SDL_VIDEODRIVER=offscreen LD_PRELOAD="$WINDOW_SHIM_LIBRARY"
                                  DEMO_SCREENSHOT="$shot")
    status=0
    (cd "$install" && env "${env[@]}" timeout "$run_timeout_s" ./launcher.exe) || status=$?
    for ((waited = 0; waited < record_wait_s * 10; waited++)); do
        [[ -f "$record" ]] && break
        sleep 0.1
    done
    echo "  launcher exit code $status (2: the window ran)"
    echo "  app loader $before_loader -> $(record_version "$loader_record"), game $before_game -> $(record_version "$game_record")"
    summarise_requests "$lines"
    echo "  log: $install/storage/Output.launcher.log"
    [[ -n "$headless" && -f "$shot" ]] && echo "  screenshot: $shot"
    if [[ $status -ne 2 || ! -f "$record" ]]; then
        echo "run $run did not end with the app loader started; last log lines:" >&2
        tail -n 30 "$install/storage/Output.launcher.log" >&2 || true
        exit 1
    fi
    last_record=$record
    last_requests=$(tail -n +"$((lines + 1))" "$nginx_state/access.log")
}

expect() {  # expect DESCRIPTION COMMAND...: stop the demonstration when a run did not do it
    local what=$1
    shift
    "$@" || { echo "unexpected: $what" >&2; exit 1; }
}
downloaded() { grep -Eq " $1 20[06] " <<< "$last_requests"; }
versions_are() { [[ $(record_version "$loader_record") == "$1" && $(record_version "$game_record") == "$1" ]]; }

run_launcher "fresh installation"
expect "both components at 1.0.0" versions_are 1.0.0
expect "full packages downloaded" downloaded '[^ ]*/app_game-1\.0\.0\.zip'

say "the publisher raises the app loader and the game to 1.0.1"
stage_loader "$work/stage/loader-1.0.1" 1.0.1
stage_game "$work/stage/game-1.0.1" 1.0.1 "$game_pack_mib" second
publisher component "${signed[@]}" --kind app_loader --version 1.0.1 --source "$work/stage/loader-1.0.1" \
    --release "$work/release"
publisher component "${signed[@]}" --kind app_game --version 1.0.1 --source "$work/stage/game-1.0.1" \
    --release "$work/release"
sync_mirror

run_launcher "update"
expect "both components at 1.0.1" versions_are 1.0.1
expect "the game patched" downloaded '[^ ]*/app_game-1\.0\.0-to-1\.0\.1\.rtp'
expect "no full package downloaded" bash -c '! grep -Eq "\.zip 20[06] " <<< "$0"' "$last_requests"

run_launcher "everything current"
expect "still at 1.0.1" versions_are 1.0.1
expect "nothing downloaded" bash -c '! grep -Eq "\.(zip|rtp) 20[06] " <<< "$0"' "$last_requests"

say "the publisher raises the game to 1.0.2; the mirror offers a patch of its own"
stage_game "$work/stage/game-1.0.2" 1.0.2 "$game_pack_mib" second
echo "1.0.2 adds this level" > "$work/stage/game-1.0.2/levels/reef.txt"
publisher component "${signed[@]}" --kind app_game --version 1.0.2 \
    --source "$work/stage/game-1.0.2" --release "$work/release"
sync_mirror
patch=$(find "$mirror" -name 'app_game-1.0.1-to-1.0.2.rtp')
manifest=$(find "$mirror" -name 'app_game.json')
published_sha=$(sha256sum "$patch" | cut -d' ' -f1)
printf 'not the publisher'"'"'s' | dd of="$patch" bs=1 seek=64 conv=notrunc status=none
forged_sha=$(sha256sum "$patch" | cut -d' ' -f1)
sed -i "s/$published_sha/$forged_sha/" "$manifest"
echo "  mirror: ${patch#"$work/release/"} changed, its manifest names the new checksum;"
echo "  the publisher's signature beside that manifest is unchanged"
# The mirror also serves a background picture of its own (the pixels after the header
# changed; still a picture a window would show).
cp -R "$work/release/cdn/resources" "$mirror/"
background=$(find "$mirror/resources" -name Launcher_bg.bmp)
stored_background="$work/home/data/CORVCOM/windows/Launcher_bg.bmp"
head -c 4096 /dev/urandom | dd of="$background" bs=1 seek=1024 conv=notrunc status=none
echo "  mirror: ${background#"$work/release/"} replaced by a picture of its own"

run_launcher "a hostile mirror first in the CDN list"
expect "the game at 1.0.2" test "$(record_version "$game_record")" == 1.0.2
expect "the patch from the publisher's CDN" downloaded '/cdn/prod/[^ ]*/app_game-1\.0\.1-to-1\.0\.2\.rtp'
echo "  what the launcher refused:"
grep -E "refuse document|refuse brand image|checksum mismatch" "$install/storage/Output.launcher.log" |
    tail -n 5 | sed 's/^/    /'
expect "the mirror's manifest refused" grep -q "refuse document $base/cdn/mirror/.*app_game.json.* : signature invalid" \
    "$install/storage/Output.launcher.log"
expect "the mirror's background refused" grep -q "refuse brand image Launcher_bg.bmp from $base/cdn/mirror/" \
    "$install/storage/Output.launcher.log"
expect "the publisher's background kept" cmp -s "$stored_background" "$work/stage/images/Launcher_bg.bmp"
echo "  the window still shows the publisher's background ($stored_background)"

say "the player's game is damaged: two files deleted, one cut short"
damaged=(levels/reef.txt README.txt game.ini)
rm -f "$install/Game/${damaged[0]}" "$install/Game/${damaged[1]}"
truncate -s 10 "$install/Game/${damaged[2]}"
run_launcher "a damaged game"
grep -a "check files of app_game" "$install/storage/Output.launcher.log" | tail -n 1 |
    sed 's/^.*\] /  /'
for file in "${damaged[@]}"; do
    expect "$file back as the publisher made it" cmp -s "$install/Game/$file" \
        "$work/stage/game-1.0.2/$file"
done
expect "fetched as ranges of the full package" grep -Eq "app_game-1\.0\.2\.zip 206 " <<< "$last_requests"
expect "no full package downloaded" bash -c '! grep -Eq "\.zip 200 " <<< "$0"' "$last_requests"

say "check the published release as launchers see it (release_publisher check)"
check() { "$PUBLISHER" check --url "$base" --public-key "$work/signing/release_public_key.txt" "$@"; }
check | tail -n 1 | sed 's/^/  /'
moved=$(find "$work/release/cdn/prod" -name 'app_game-1.0.1-to-1.0.2.rtp')
mv "$moved" "$moved.away"
echo "  with ${moved#"$work/release/"} missing:"
if check > "$work/check-missing.txt"; then
    echo "unexpected: the check passed with a package missing" >&2
    exit 1
fi
grep PROBLEM "$work/check-missing.txt" | sed 's/^/  /'
mv "$moved.away" "$moved"
echo "  upload order and cache headers (release_publisher upload-plan), first and last lines:"
"$PUBLISHER" upload-plan --release "$work/release" | grep -v '/mirror/' | sed -n '1,2p;$p' | sed 's/^/    /'

say "a players' installer, signed (release_publisher installer and sign)"
codesign="$work/codesign"
"$root/scripts/lib/test_code_signing.sh" "$codesign"
echo "  a throw-away certificate authority and code-signing certificate in $codesign"
win_build=${LAUNCHER_WIN_BUILD:-$root/build/windows}
shipped="$work/stage/installer-launcher"
if [[ -f "$win_build/launcher.exe" && -f "$win_build/expapply/expapply.dll" ]]; then
    rm -rf "$shipped" && mkdir -p "$shipped"
    cp "$win_build/launcher.exe" "$win_build/expapply/expapply.dll" "$work/stage/images/favicon.ico" \
        "$work/stage/images/Launcher_bg.bmp" "$shipped/"
    publisher sign --cert "$codesign/signer.pem" --key "$codesign/signer.key" \
        --file "$shipped/launcher.exe" --file "$shipped/expapply.dll"
    echo "  with the Windows build's launcher.exe and expapply.dll ($win_build), signed"
else
    shipped="$work/stage/launcher"
    echo "  no Windows build in $win_build (scripts/test.sh windows-build makes one): the"
    echo "  installer carries this platform's launcher files"
fi
installer="$work/installer/Corvina-installer.exe"
mkdir -p "$work/installer"
publisher installer --source "$shipped" --release "$work/release" --version "$LAUNCHER_RECORD_VERSION" \
    --out "$installer" --cert "$codesign/signer.pem" --key "$codesign/signer.key"
osslsigncode verify -CAfile "$codesign/ca.pem" -in "$installer" 2> /dev/null |
    grep -E '^(Signature verification|Subject|Succeeded|Failed)' | sort -u | sed 's/^/  /'
echo "  players run it as it is (/S: silently); it installs into %LOCALAPPDATA%\\Programs\\Corvina"

say "the app loader's record of run $run ($last_record)"
cat "$last_record"
