#!/usr/bin/env bash
# The main job, end to end on this machine: installs what is missing, builds, publishes a
# demonstration release (launcher, app loader and game, two versions of the last two) with
# release_publisher, serves it with nginx on a free loopback port, installs the launcher
# into a demonstration folder whose cached URL configuration points at that server, and runs
# it three times:
#   1. a fresh installation: the app loader and the game come as full packages;
#   2. after the publisher raised both versions: both are updated with patches;
#   3. with nothing new: everything is current, nothing is downloaded.
# Each run's versions, downloads and log are printed; the app loader's own record of what it
# received closes the output. Without a display the launcher runs off-screen and each run's
# window is saved as a PNG.
#
#   scripts/demo.sh [BUILD_DIR]      (default build/plain, the build of scripts/test.sh plain)
#
# Everything the demonstration writes is in BUILD_DIR/demo (the user's own folders are not
# touched: the launcher's application data, registry and lock live there as well).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(mkdir -p "${1:-$root/build/plain}" && cd "${1:-$root/build/plain}" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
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

say "nginx on loopback"
port=$("$root/scripts/nginx.sh" start "$work/release" "$nginx_state")
base="http://127.0.0.1:$port"
echo "serving $work/release at $base (configuration $nginx_state/nginx.conf)"

say "publish the demonstration release"
publisher() { "$PUBLISHER" "$@" | sed 's/^/  /'; }
head -c 20 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$work/stage/rum.key"
"$DEMO_CONTENT" images "$work/stage/images"
publisher portal --release "$work/release" --portal "$base/portal" --cdn "$base/cdn" \
    --rum-url "$base/rum/log" --dump-url "$base/rum/crash" --rum-key-file "$work/stage/rum.key" \
    --images "$work/stage/images"
stage_launcher "$work/stage/launcher" "$work/stage/images"
stage_loader "$work/stage/loader-1.0.0" 1.0.0
stage_game "$work/stage/game-1.0.0" 1.0.0 "$game_pack_mib"
publisher component --kind launcher --version "$LAUNCHER_RECORD_VERSION" \
    --source "$work/stage/launcher" --release "$work/release"
publisher component --kind app_loader --version 1.0.0 --source "$work/stage/loader-1.0.0" \
    --release "$work/release"
publisher component --kind app_game --version 1.0.0 --source "$work/stage/game-1.0.0" \
    --release "$work/release"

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
            n = split($4, parts, "/"); kind = ($4 ~ /\.rtp$/) ? "patch" : "full package"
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
publisher component --kind app_loader --version 1.0.1 --source "$work/stage/loader-1.0.1" \
    --release "$work/release"
publisher component --kind app_game --version 1.0.1 --source "$work/stage/game-1.0.1" \
    --release "$work/release"

run_launcher "update"
expect "both components at 1.0.1" versions_are 1.0.1
expect "the game patched" downloaded '[^ ]*/app_game-1\.0\.0-to-1\.0\.1\.rtp'
expect "no full package downloaded" bash -c '! grep -Eq "\.zip 20[06] " <<< "$0"' "$last_requests"

run_launcher "everything current"
expect "still at 1.0.1" versions_are 1.0.1
expect "nothing downloaded" bash -c '! grep -Eq "\.(zip|rtp) 20[06] " <<< "$0"' "$last_requests"

say "the app loader's record of run $run ($last_record)"
cat "$last_record"
