#!/usr/bin/env bash
# The Windows program end to end under Wine: "launcher.exe" of the Windows build, with
# "expapply.dll" beside it, installed in C:\Games\Corvina of a Wine prefix of its own, against
# nginx started natively on loopback (scripts/nginx.sh) serving a release written by the
# native release_publisher (the demonstration's components, scripts/lib/demo_release.sh).
# Each scenario is checked by the launcher's exit code, the installed files, the launcher's
# log and nginx's access log, and prints one PASS or FAIL line:
#   1. fresh installation: the app loader and the game come as full packages, while a
#      screenshot of the real Win32 splash window is taken and checked (size, bar colours);
#   2. update by patches: the publisher raised both components, patches are downloaded;
#   3. up to date: nothing is downloaded;
#   4. self-update: a newer "launcher.exe" replaces the running one, which relaunches it,
#      and the new build finishes the run;
#   5. app loader start: "ROviv.exe" records its command line and environment.
# The CDN is slowed (nginx's rate limit) so that the window stays up long enough to capture.
# Exits non-zero when any scenario failed. Stops nginx, Xvfb and the Wine server on exit.
#
#   scripts/win_e2e.sh [BUILD_DIR]       default build/windows (the build of win_test.sh)
#   LAUNCHER_E2E_REPEAT=200 scripts/win_e2e.sh   also starts the up-to-date launcher 200 times
#                                        more; each must end with code 2 and no fault
#
# The native tools come from LAUNCHER_NATIVE_BUILD (default build/plain, the plain stage's
# build; configured there when missing). Everything the runs write is in BUILD_DIR/e2e: the
# release, nginx's state, the Wine prefix, the screenshot (BUILD_DIR/e2e/splash.png).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(mkdir -p "${1:-$root/build/windows}" && cd "${1:-$root/build/windows}" && pwd)
native=$(mkdir -p "${LAUNCHER_NATIVE_BUILD:-$root/build/plain}" &&
         cd "${LAUNCHER_NATIVE_BUILD:-$root/build/plain}" && pwd)
jobs=${LAUNCHER_JOBS:-4}
readonly run_timeout_s=120
readonly record_wait_s=30
readonly game_pack_mib=6
readonly cdn_rate=1m  # the full game package takes about 6 s: the window is up that long
# LAUNCHER_E2E_REPEAT runs the up-to-date scenario that many times more, each checked for its
# exit code and for a fault (what a player who starts the launcher daily sees at its end).
readonly up_to_date_repeats=${LAUNCHER_E2E_REPEAT:-0}

started_at=$(date +%s)
say() { printf '\n== win_e2e: %s\n' "$*"; }

"$root/scripts/deps.sh"
LAUNCHER_JOBS=$jobs "$root/scripts/win_test.sh" --build-only "$build"

say "native tools in $native"
configure=(-G Ninja)
[[ -f "$native/CMakeCache.txt" ]] || configure+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
cmake -S "$root" -B "$native" "${configure[@]}" > /dev/null
cmake --build "$native" -j "$jobs" --target release_publisher demo_content
env_value() { sed -n "s/^$1=//p" "$2"; }
PUBLISHER=$(env_value PUBLISHER "$native/tools/demo/build.env")
DEMO_CONTENT=$(env_value DEMO_CONTENT "$native/tools/demo/build.env")
# The Windows programs: launcher, next launcher, patch library, app loader and their versions.
for name in LAUNCHER_EXE NEXT_LAUNCHER_EXE EXPAPPLY_LIBRARY APP_LOADER_EXE \
            LAUNCHER_RECORD_VERSION NEXT_LAUNCHER_RECORD_VERSION; do
    printf -v "$name" '%s' "$(env_value "$name" "$build/tools/demo/build.env")"
done
DEMO_SOURCES="$root/tools/demo"
# shellcheck source=lib/demo_release.sh
source "$root/scripts/lib/demo_release.sh"

work="$build/e2e"
nginx_state="$work/nginx"
export WINEPREFIX="$work/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono / Gecko installer prompts
# A 32-bit system: the launcher then asks for the x86 app loader, which is what this build's
# 32-bit-only toolchain makes (on 64-bit Windows it asks for the x64 one).
export WINEARCH=win32
xvfb_pid=
cleanup() {
    "$root/scripts/nginx.sh" stop "$nginx_state" 2> /dev/null || true
    wineserver -k 2> /dev/null || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2> /dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM  # the clean-up runs on an interruption too
"$root/scripts/nginx.sh" stop "$nginx_state" 2> /dev/null || true
[[ -d "$WINEPREFIX" ]] && wineserver -k 2> /dev/null || true
rm -rf "$work"
mkdir -p "$work"/{release,stage,shots} "$WINEPREFIX"

say "display, Wine prefix and server"
# A display of its own: the screenshot shows the launcher's window and nothing else.
for n in $(seq 140 180); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -br -nolisten tcp > "$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    break
done
[[ -n $xvfb_pid ]] || { echo "win_e2e: no free display number" >&2; exit 1; }
for _ in $(seq 100); do
    [[ -e /tmp/.X11-unix/X${DISPLAY#:} ]] && break
    sleep 0.1
done
wineserver -p
wine cmd /c exit > /dev/null 2>&1 || true  # sets the prefix up
# A program that faults ends (and its scenario fails) with the fault and a backtrace in its
# output (BUILD_DIR/e2e/runN.out), as in scripts/win_test.sh.
# shellcheck source=lib/wine_crash_report.sh
source "$root/scripts/lib/wine_crash_report.sh"
wine_report_crashes

say "nginx on loopback, CDN limited to $cdn_rate/s a transfer"
port=$("$root/scripts/nginx.sh" start "$work/release" "$nginx_state" "$cdn_rate")
base="http://127.0.0.1:$port"

say "publish the release"
publisher() { "$PUBLISHER" "$@" > /dev/null; }
component() {  # component KIND VERSION SOURCE
    publisher component --kind "$1" --version "$2" --source "$3" --release "$work/release" \
        --dos-attributes --patch-level 3
}
"$DEMO_CONTENT" images "$work/stage/images"
head -c 20 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$work/stage/rum.key"
publisher portal --release "$work/release" --portal "$base/portal" --cdn "$base/cdn" \
    --rum-url "$base/rum/log" --dump-url "$base/rum/crash" --rum-key-file "$work/stage/rum.key" \
    --images "$work/stage/images"
stage_launcher "$work/stage/launcher" "$work/stage/images"
stage_loader "$work/stage/loader-1.0.0" 1.0.0
stage_game "$work/stage/game-1.0.0" 1.0.0 "$game_pack_mib"
component launcher "$LAUNCHER_RECORD_VERSION" "$work/stage/launcher"
component app_loader 1.0.0 "$work/stage/loader-1.0.0"
component app_game 1.0.0 "$work/stage/game-1.0.0"

install="$WINEPREFIX/drive_c/Games/Corvina"
install_win='C:\Games\Corvina\'
records="$WINEPREFIX/drive_c/records"
mkdir -p "$install" "$records"
cp -R "$work/stage/launcher/." "$install/"
publisher cache-config --release "$work/release" --install "$install"
log="$install/storage/Output.launcher.log"
echo "  installed into $install ($install_win)"

# --- runs and their checks ----------------------------------------------------------------
run=0
failures=0
problems=()
problem() { problems+=("$*"); }
verdict() {  # verdict NAME: PASS or FAIL of the scenario by the problems found since its start
    if [[ ${#problems[@]} -eq 0 ]]; then
        echo "PASS $1"
    else
        echo "FAIL $1"
        printf '     %s\n' "${problems[@]}"
        echo "     last log lines:"
        tail -n 15 "$log" 2> /dev/null | sed 's/^/       /' || true
        failures=$((failures + 1))
    fi
    problems=()
}

# Wine processes of this prefix running the named program (the relaunched launcher runs on
# its own, after the first process ended).
prefix_running() {
    local p
    for p in /proc/[0-9]*; do
        grep -qaF "$1" "$p/cmdline" 2> /dev/null || continue
        tr '\0' '\n' < "$p/environ" 2> /dev/null | grep -xF "WINEPREFIX=$WINEPREFIX" > /dev/null && return 0
    done
    return 1
}
wait_launchers_gone() {
    local waited
    for ((waited = 0; waited < run_timeout_s * 10; waited++)); do
        prefix_running launcher.exe || return 0
        sleep 0.1
    done
    return 1
}

# start_run [NAME=VALUE...]: starts the installed launcher in the background, as a player's
# shortcut does (working folder the installation), with these variables added. Sets record
# (the app loader's record of this run), log_from (the log's size before), lines_from (the
# access log's lines before) and runner (the process to wait for).
start_run() {
    run=$((run + 1))
    record="$records/run$run.json"
    log_from=$(stat -c %s "$log" 2> /dev/null || echo 0)
    lines_from=$(wc -l < "$nginx_state/access.log")
    (cd "$install" && exec env TBX_LOG_LEVEL=debug DEMO_APP_LOADER_RECORD="C:\\records\\run$run.json" \
        "$@" timeout "$run_timeout_s" wine launcher.exe > "$work/run$run.out" 2>&1) &
    runner=$!
}
# Whether the run's log is complete: the first launcher and every launcher it (or a relaunched
# one) started logged their start and their end. A relaunched process may not show in /proc as
# this prefix's when the first one ends, so the log, not the process list, decides.
run_log_settled() {
    local started awake ended
    started=$(($(run_log | grep -cE 'runProcess : .*launcher\.exe ' || true) + 1))
    awake=$(run_log | grep -c "launcher awake" || true)
    ended=$(run_log | grep -c '"LogName": "launcher.exit"' || true)
    [[ $awake -eq $started && $ended -eq $started ]]
}
# finish_run: waits for the started launcher and any launcher it relaunched, then briefly for
# the app loader's record; sets status.
finish_run() {
    status=0
    wait "$runner" || status=$?
    wait_launchers_gone || problem "a launcher still runs ${run_timeout_s}s after the start"
    local settled
    for ((settled = 0; settled < run_timeout_s * 10; settled++)); do
        run_log_settled && break
        sleep 0.1
    done
    run_log_settled || problem "a launcher of the run logged no end"
    local waited
    for ((waited = 0; waited < record_wait_s * 10; waited++)); do
        [[ -f $record ]] && break
        # The app loader is started just before the launcher ends.
        ((waited < 30)) || prefix_running ROviv.exe || break
        sleep 0.1
    done
    for ((waited = 0; waited < 50; waited++)); do
        prefix_running ROviv.exe || break
        sleep 0.1
    done
}
run_launcher() { start_run "$@" && finish_run; }
# The checks below let grep read its input whole (no -q): under pipefail a grep that stops at
# its first match can leave the writer a broken pipe and fail the check that matched.
run_log() { tail -c +"$((log_from + 1))" "$log" 2> /dev/null; }
run_requests() { tail -n +"$((lines_from + 1))" "$nginx_state/access.log"; }
# Downloads of the run: "uri status" of every package or patch served.
run_packages() { run_requests | awk '$4 ~ /\.(zip|rtp)$/ { print $4, $5 }'; }
record_version() {  # the installed version of a component record, "(none)" without one
    local v=""
    [[ -f "$1" ]] && v=$(sed -n 's/.*"version"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' "$1" |
                         head -n 1)
    echo "${v:-(none)}"
}
loader_record="$install/storage/app_loader_version.json"
game_record="$install/Game/app_game_version.json"

expect_good_run() {  # the window ran and the app loader was started
    [[ $status -eq 2 ]] || problem "launcher exit code $status, expected 2 (the window ran)"
    [[ -f $record ]] || problem "the app loader wrote no record"
    run_log | grep "runApp " > /dev/null || problem "no \"runApp\" in the log"
}
expect_versions() {  # expect_versions LOADER GAME
    local loader game
    loader=$(record_version "$loader_record")
    game=$(record_version "$game_record")
    [[ $loader == "$1" ]] || problem "app loader at $loader, expected $1"
    [[ $game == "$2" ]] || problem "game at $game, expected $2"
}
expect_tree() {  # expect_tree INSTALLED STAGED [EXCLUDE...]: the same files and contents
    local dir=$1 staged=$2 skip=(--exclude=app_game_version.json)
    shift 2
    for name in "$@"; do skip+=(--exclude="$name"); done
    diff -r -q "${skip[@]}" "$staged" "$dir" > /dev/null ||
        problem "$dir differs from $staged: $(diff -r -q "${skip[@]}" "$staged" "$dir" | head -n 3 | tr '\n' ';')"
}
expect_downloaded() {  # expect_downloaded FILE: served in full (200) in this run
    run_packages | grep -F "/$1 200" > /dev/null || problem "$1 was not downloaded"
}
expect_no_download() {  # expect_no_download REGEX
    local found
    found=$(run_packages | grep -E "$1" | tr '\n' ' ' || true)
    [[ -z $found ]] || problem "downloaded: $found"
}

# The splash window, shot from the screen while the first run downloads; each picture is
# checked by scripts/lib/splash_frame.py. A picture of the bar part filled ends the shooting;
# one of a full bar counts when no other came before the launcher ended. The last picture is
# kept when none passed.
shoot_splash() {
    local verdict="no picture taken" good="" shot="$work/shots/screen.ppm"
    local background="$install/Launcher_bg.bmp"
    splash_problem=""
    while kill -0 "$runner" 2> /dev/null; do
        if import -display "$DISPLAY" -silent -window root -depth 8 ppm:"$shot" 2> /dev/null; then
            if verdict=$(python3 "$root/scripts/lib/splash_frame.py" "$shot" "$background" \
                         "$work/splash.png"); then
                good=$verdict
                [[ $verdict =~ filled\ ([0-9]+)\ of\ ([0-9]+) ]] &&
                    ((BASH_REMATCH[1] < BASH_REMATCH[2])) && break
            fi
            echo "$verdict" >> "$work/shots/verdicts.txt"
        fi
        sleep 0.2
    done
    if [[ -n $good ]]; then
        echo "  splash window: $good (saved as $work/splash.png)"
        return 0
    fi
    splash_problem="no screenshot showed the splash window as expected: $verdict"
    [[ -f $shot ]] && python3 "$root/scripts/lib/splash_frame.py" "$shot" "$background" "$work/splash-last.png" \
        --keep > /dev/null || true
    return 0
}

say "1. fresh installation from full packages (and the splash window)"
start_run
shoot_splash
finish_run
expect_good_run
expect_versions 1.0.0 1.0.0
expect_downloaded app_loader-1.0.0.zip
expect_downloaded app_game-1.0.0.zip
expect_no_download '\.rtp '
expect_tree "$install/Game" "$work/stage/game-1.0.0" AA.Storage
expect_tree "$install/Loader" "$work/stage/loader-1.0.0"
verdict "fresh installation from full packages"
[[ -z $splash_problem ]] || problem "$splash_problem"
verdict "splash window screenshot"

say "2. update by patches"
stage_loader "$work/stage/loader-1.0.1" 1.0.1
stage_game "$work/stage/game-1.0.1" 1.0.1 "$game_pack_mib" second
component app_loader 1.0.1 "$work/stage/loader-1.0.1"
component app_game 1.0.1 "$work/stage/game-1.0.1"
run_launcher
expect_good_run
expect_versions 1.0.1 1.0.1
expect_downloaded app_loader-1.0.0-to-1.0.1.rtp
expect_downloaded app_game-1.0.0-to-1.0.1.rtp
expect_no_download '\.zip '
expect_tree "$install/Game" "$work/stage/game-1.0.1" AA.Storage
expect_tree "$install/Loader" "$work/stage/loader-1.0.1"
verdict "update by patches"

say "3. up-to-date run"
run_launcher
expect_good_run
expect_versions 1.0.1 1.0.1
expect_no_download '.'
for kind in launcher app_loader app_game; do
    run_log | grep -F "Update($kind) Not need update" > /dev/null || problem "no \"Update($kind) Not need update\""
done
verdict "up-to-date run"

if ((up_to_date_repeats > 0)); then
    say "3b. the up-to-date run $up_to_date_repeats times more (no fault at exit)"
    for ((repeat = 1; repeat <= up_to_date_repeats; repeat++)); do
        run_launcher
        [[ $status -eq 2 ]] || problem "run $run: launcher exit code $status, expected 2"
        grep -E '^Unhandled exception|^wine: Unhandled' "$work/run$run.out" > /dev/null &&
            problem "run $run faulted: $(grep -m1 -E 'Unhandled' "$work/run$run.out")"
    done
    verdict "up-to-date run repeated $up_to_date_repeats times"
fi

say "4. self-update with relaunch"
(LAUNCHER_EXE=$NEXT_LAUNCHER_EXE && stage_launcher "$work/stage/launcher-next" "$work/stage/images")
component launcher "$NEXT_LAUNCHER_RECORD_VERSION" "$work/stage/launcher-next"
run_launcher
expect_good_run
cmp -s "$install/launcher.exe" "$NEXT_LAUNCHER_EXE" || problem "launcher.exe is not the next build"
cmp -s "$install/expapply.dll" "$EXPAPPLY_LIBRARY" || problem "expapply.dll changed"
awake=$(run_log | grep -c "launcher awake" || true)
[[ $awake -eq 2 ]] || problem "\"launcher awake\" $awake times, expected 2 (the old and the new build)"
run_log | grep -F "Update(launcher) Not need update : current version($NEXT_LAUNCHER_RECORD_VERSION)" > /dev/null ||
    problem "the relaunched build did not find itself current ($NEXT_LAUNCHER_RECORD_VERSION)"
run_log | grep -E $' command line : rerun\r?$' > /dev/null || problem "no relaunch with \"rerun\" in the log"
run_log | grep -F "Update(launcher) try to full update" > /dev/null &&
    problem "the launcher's patch failed: it was replaced by its full package"
expect_downloaded "launcher-$LAUNCHER_RECORD_VERSION-to-$NEXT_LAUNCHER_RECORD_VERSION.rtp"
expect_no_download '\.zip '
expect_versions 1.0.1 1.0.1
verdict "self-update with relaunch"

say "5. app loader start"
# Stale hand-off variables in the launcher's own environment: empty values remove them.
run_launcher CV_ENV_tags=stale CV_ENV_siteId=stale
expect_good_run
while IFS= read -r line; do
    [[ -n $line ]] && problem "$line"
done < <(python3 - "$record" "$install_win" "$LAUNCHER_RECORD_VERSION" <<'PY'
import json, sys
path, launcher_dir, version = sys.argv[1:4]
try:
    rec = json.load(open(path, encoding="utf-8"))
except (OSError, ValueError) as e:
    print("the record cannot be read: %s" % e)
    sys.exit(0)
pairs = [("env", "live"), ("brand", "CORVCOM"), ("clientId", "CORVCOM"), ("lang", "en"),
         ("brandName", "Corvina"), ("pathId", "CORVCOM"), ("arch", "unified")]
line = rec.get("command_line", "")
wanted = " ".join('%s="%s"' % p for p in pairs)
if not line.endswith(" " + wanted):
    print("command line %r does not end with %r" % (line, wanted))
if rec.get("arguments") != ["%s=%s" % p for p in pairs]:
    print("arguments %r" % rec.get("arguments"))
program = rec.get("program", "")
if program.lower() != (launcher_dir + "Loader\\ROviv.exe").lower():
    print("the app loader ran as %r" % program)
env = rec.get("environment", {})
expected = {"CV_ENV_" + name: value for name, value in pairs}
expected["CV_ENV_LAUNCHER_PATH"] = launcher_dir
expected["CV_ENV_LAUNCHER_VERSION"] = version
for name, value in sorted(expected.items()):
    if env.get(name) != value:
        print("%s is %r, expected %r" % (name, env.get(name), value))
for name in ("CV_RUM_UUID", "CV_RUM_PUID", "CV_RUM_CONFIG_JSON"):
    if not env.get(name):
        print("%s is not set" % name)
for name in ("CV_ENV_tags", "CV_ENV_siteId"):
    if name in env:
        print("%s is set (%r); its value is empty" % (name, env[name]))
PY
)
verdict "app loader start"

elapsed=$(($(date +%s) - started_at))
say "log: $log; release: $work/release; screenshot: $work/splash.png"
echo "win_e2e: $((6 + (up_to_date_repeats > 0) - failures)) passed, $failures failed ($elapsed s with the build check)"
[[ $failures -eq 0 ]]
