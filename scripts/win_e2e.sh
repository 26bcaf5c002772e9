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
#   5. app loader start: "ROviv.exe" records its command line and environment;
#   6. proxy: with the prefix's Internet Settings naming a proxy on loopback, fresh
#      installations over HTTP and HTTPS from a host name only the proxy resolves;
#   7. high DPI: with the prefix's DPI at 144, the splash window's screenshot shows it at
#      1.5 times its size with the bar's colours in place;
#   8. corrupted patch: the published patch of the next game version fails its checksum, and
#      the full package replaces it;
#   9. to 11. long paths and files held by other programs: a game tree whose deepest path is
#      longer than 300 characters comes by a patch; the next patch is applied while another
#      program holds a file of the game open without sharing for two seconds and another
#      file is read-only; a full update over that tree runs while a file is held the same
#      way, with ".deleteNN" leftovers in Loader\ and Game\ swept;
#   12. repair: three files of the game installed by run 11 deleted (the deep one among them)
#      and one truncated come back as range requests into its full package (206 only);
#   13. to 15. chains of relaunches: the elevated relaunch that updates the launcher relaunches
#      once more; the copy moved out of the program-files folder updates itself and its new
#      launcher goes on; a self-update that never takes ends after three relaunches.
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
# shellcheck source=lib/wine_session.sh
source "$root/scripts/lib/wine_session.sh"

work="$build/e2e"
nginx_state="$work/nginx"
export WINEPREFIX="$work/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono / Gecko installer prompts
# A 32-bit system: the launcher then asks for the x86 app loader, which is what this build's
# 32-bit-only toolchain makes (on 64-bit Windows it asks for the x64 one).
export WINEARCH=win32
xvfb_pid=
proxy_pid=
cleanup() {
    "$root/scripts/nginx.sh" stop "$nginx_state" 2> /dev/null || true
    for state in "$work"/proxy/*/nginx; do
        [[ -d $state ]] && "$root/scripts/nginx.sh" stop "$state" 2> /dev/null || true
    done
    [[ -n $proxy_pid ]] && kill "$proxy_pid" 2> /dev/null || true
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
start_display 140 180 "$work/xvfb.log"
start_wine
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
verdicts=0
failures=0
problems=()
problem() { problems+=("$*"); }
verdicts=0
verdict() {  # verdict NAME: PASS or FAIL of the scenario by the problems found since its start
    verdicts=$((verdicts + 1))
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

# The relaunched launcher runs on its own, after the first process ended: prefix_running
# (scripts/lib/wine_session.sh) finds it.
wait_launchers_gone() {
    local waited
    for ((waited = 0; waited < run_timeout_s * 10; waited++)); do
        prefix_running launcher.exe || return 0
        sleep 0.1
    done
    return 1
}

# start_run [NAME=VALUE...]: starts the installed launcher in the background, as a player's
# shortcut does (working folder the installation), with these variables added; run_dir names
# another launcher's folder, run_word a command line for it. Sets record
# (the app loader's record of this run), log_from (the log's size before), lines_from (the
# access log's lines before) and runner (the process to wait for).
start_run() {
    run=$((run + 1))
    record="$records/run$run.json"
    log_from=$(stat -c %s "$log" 2> /dev/null || echo 0)
    lines_from=$(wc -l < "$nginx_state/access.log")
    (cd "${run_dir:-$install}" && exec env TBX_LOG_LEVEL=debug DEMO_APP_LOADER_RECORD="C:\\records\\run$run.json" \
        "$@" timeout "$run_timeout_s" wine launcher.exe ${run_word:+"$run_word"} > "$work/run$run.out" 2>&1) &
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

# use_install DIR: the runs and checks that follow use the installation in DIR.
use_install() {
    install=$1
    log="$install/storage/Output.launcher.log"
    loader_record="$install/storage/app_loader_version.json"
    game_record="$install/Game/app_game_version.json"
    mkdir -p "$install"
}
main_install=$install

# The splash window, shot from the screen while the first run downloads; each picture is
# checked by scripts/lib/splash_frame.py. A picture of the bar part filled ends the shooting;
# one of a full bar counts when no other came before the launcher ended. The last picture is
# kept when none passed. shoot_splash [DPI [OUT]]: the window expected at that DPI (default
# 96), the picture saved as OUT (default BUILD_DIR/e2e/splash.png).
shoot_splash() {
    local dpi=${1:-96} out=${2:-$work/splash.png}
    local verdict="no picture taken" good="" shot="$work/shots/screen.ppm"
    local background="$install/Launcher_bg.bmp"
    splash_problem=""
    while kill -0 "$runner" 2> /dev/null; do
        if import -display "$DISPLAY" -silent -window root -depth 8 ppm:"$shot" 2> /dev/null; then
            if verdict=$(python3 "$root/scripts/lib/splash_frame.py" "$shot" "$background" \
                         "$out" --dpi "$dpi"); then
                good=$verdict
                [[ $verdict =~ filled\ ([0-9]+)\ of\ ([0-9]+) ]] &&
                    ((BASH_REMATCH[1] < BASH_REMATCH[2])) && break
            fi
            echo "$verdict" >> "$work/shots/verdicts.txt"
        fi
        sleep 0.2
    done
    if [[ -n $good ]]; then
        echo "  splash window: $good (saved as $out)"
        return 0
    fi
    splash_problem="no screenshot showed the splash window as expected: $verdict"
    [[ -f $shot ]] && python3 "$root/scripts/lib/splash_frame.py" "$shot" "$background" \
        "${out%.png}-last.png" --keep --dpi "$dpi" > /dev/null || true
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

# --- proxy: the system's proxy settings carry a fresh installation over HTTP and HTTPS ----
# The prefix's Internet Settings name a proxy on loopback (scripts/lib/connect_proxy.py). The
# release names its portal and CDN by a host name that only the proxy resolves (".invalid"
# never resolves), so every request reaches nginx through the proxy or fails. Over HTTPS the
# proxy answers the CONNECT for that name itself and ends TLS with a certificate of a test
# authority that the prefix's root store trusts.
proxy_host=cdn.corvina.invalid
proxy_work="$work/proxy"
mkdir -p "$proxy_work"
say "6. proxy from the system's settings: tunnel, test authority, Internet Settings"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Launcher e2e test authority" \
    -keyout "$proxy_work/ca.key" -out "$proxy_work/ca.pem" > /dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=$proxy_host" -keyout "$proxy_work/cdn.key" \
    -out "$proxy_work/cdn.csr" > /dev/null 2>&1
printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    "$proxy_host" > "$proxy_work/cdn.ext"
openssl x509 -req -in "$proxy_work/cdn.csr" -CA "$proxy_work/ca.pem" -CAkey "$proxy_work/ca.key" \
    -CAcreateserial -days 2 -extfile "$proxy_work/cdn.ext" -out "$proxy_work/cdn.pem" > /dev/null 2>&1
# The root store of the prefix: one serialized certificate (property 32) under its SHA-1.
read -r ca_thumb ca_blob < <(python3 - "$proxy_work/ca.pem" <<'PY'
import base64, hashlib, struct, sys
pem = open(sys.argv[1]).read()
der = base64.b64decode("".join(l for l in pem.splitlines() if l and not l.startswith("-----")))
blob = struct.pack("<III", 32, 1, len(der)) + der
print(hashlib.sha1(der).hexdigest().upper(), blob.hex())
PY
)
wine reg add "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$ca_thumb" \
    /v Blob /t REG_BINARY /d "$ca_blob" /f > /dev/null 2>&1 || problem "the test authority was not stored"
# proxied_release NAME SCHEME_BASE: a release whose every address is SCHEME_BASE (the proxied
# host), served by an nginx of its own; sets proxied_port.
proxied_release() {
    local tree="$proxy_work/$1/release" state="$proxy_work/$1/nginx"
    mkdir -p "$tree"
    proxied_port=$("$root/scripts/nginx.sh" start "$tree" "$state")
    local base=${2//@PORT@/$proxied_port}
    publisher portal --release "$tree" --portal "$base/portal" --cdn "$base/cdn" \
        --rum-url "$base/rum/log" --dump-url "$base/rum/crash" --rum-key-file "$work/stage/rum.key" \
        --images "$work/stage/images"
    local kind
    for kind in "launcher $LAUNCHER_RECORD_VERSION $work/stage/launcher" \
                "app_loader 1.0.0 $work/stage/loader-1.0.0" "app_game 1.0.0 $work/stage/game-1.0.0"; do
        read -r -a kind <<< "$kind"
        publisher component --kind "${kind[0]}" --version "${kind[1]}" --source "${kind[2]}" \
            --release "$tree" --dos-attributes --no-patches
    done
}
proxied_release http "http://$proxy_host:@PORT@"
http_port=$proxied_port
proxied_release https "https://$proxy_host"
https_port=$proxied_port
python3 "$root/scripts/lib/connect_proxy.py" "$proxy_work/port" "$proxy_work/requests.log" \
    --route "$proxy_host:$http_port=127.0.0.1:$http_port" \
    --tls "$proxy_host:443=127.0.0.1:$https_port" \
    --cert "$proxy_work/cdn.pem" --key "$proxy_work/cdn.key" 2> "$proxy_work/proxy.err" &
proxy_pid=$!
for _ in $(seq 100); do [[ -s "$proxy_work/port" ]] && break; sleep 0.1; done
proxy_port=$(cat "$proxy_work/port" 2> /dev/null || echo 0)
# Internet Options' settings as Windows stores them: flags 3 (direct and the named proxy),
# the proxy, the bypass list, no configuration script.
settings_blob=$(python3 - "127.0.0.1:$proxy_port" "<local>" <<'PY'
import struct, sys
proxy, bypass = (a.encode() for a in sys.argv[1:3])
blob = struct.pack("<III", 0x46, 1, 3)
for field in (proxy, bypass, b""):
    blob += struct.pack("<I", len(field)) + field
print((blob + bytes(32)).hex())
PY
)
internet_settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
wine reg add "$internet_settings\\Connections" /v DefaultConnectionSettings /t REG_BINARY \
    /d "$settings_blob" /f > /dev/null 2>&1
wine reg add "$internet_settings" /v ProxyEnable /t REG_DWORD /d 1 /f > /dev/null 2>&1
wine reg add "$internet_settings" /v ProxyServer /d "127.0.0.1:$proxy_port" /f > /dev/null 2>&1
wine reg add "$internet_settings" /v ProxyOverride /d "<local>" /f > /dev/null 2>&1

main_nginx_state=$nginx_state
for scheme in http https; do
    use_install "$WINEPREFIX/drive_c/Games/Proxy-$scheme"
    nginx_state="$proxy_work/$scheme/nginx"
    cp -R "$work/stage/launcher/." "$install/"
    publisher cache-config --release "$proxy_work/$scheme/release" --install "$install"
    say "6. fresh installation over $scheme through the system's proxy"
    requests_from=0
    [[ -f "$proxy_work/requests.log" ]] && requests_from=$(wc -l < "$proxy_work/requests.log")
    run_launcher
    expect_good_run
    expect_versions 1.0.0 1.0.0
    expect_tree "$install/Game" "$work/stage/game-1.0.0" AA.Storage
    expect_tree "$install/Loader" "$work/stage/loader-1.0.0"
    expect_downloaded app_game-1.0.0.zip
    if [[ $scheme == http ]]; then
        origin="http://$proxy_host:$http_port"
        tunnel="GET $origin/cdn/"
    else
        origin="https://$proxy_host:443"
        tunnel="CONNECT $proxy_host:443 "
    fi
    run_log | grep -F "proxy for $origin : 127.0.0.1:$proxy_port (system settings)" > /dev/null ||
        problem "the log names no system proxy for $origin"
    tail -n +"$((requests_from + 1))" "$proxy_work/requests.log" | grep -F "$tunnel" > /dev/null ||
        problem "the proxy saw no \"$tunnel\""
    verdict "fresh installation over $scheme through the system's proxy"
done
use_install "$main_install"
nginx_state=$main_nginx_state
# Later runs connect directly again.
wine reg delete "$internet_settings\\Connections" /v DefaultConnectionSettings /f > /dev/null 2>&1 || true
wine reg add "$internet_settings" /v ProxyEnable /t REG_DWORD /d 0 /f > /dev/null 2>&1 || true
kill "$proxy_pid" 2> /dev/null || true
for scheme in http https; do "$root/scripts/nginx.sh" stop "$proxy_work/$scheme/nginx" 2> /dev/null || true; done

# --- high DPI: the splash window at 150% ----------------------------------------------------
# The prefix's DPI set to 144: a fresh installation (of the current release, by the launcher
# that is current, so that nothing relaunches) shows the window, picture, bar and Cancel mark
# at 1.5 times their size; the screenshot check expects exactly that.
say "7. the splash window at 150% (the prefix's DPI 144)"
desktop_key='HKCU\Control Panel\Desktop'
wine reg add "$desktop_key" /v LogPixels /t REG_DWORD /d 144 /f > /dev/null 2>&1
use_install "$WINEPREFIX/drive_c/Games/Dpi-144"
cp -R "$work/stage/launcher-next/." "$install/"
publisher cache-config --release "$work/release" --install "$install"
start_run
shoot_splash 144 "$work/splash-144.png"
finish_run
expect_good_run
expect_versions 1.0.1 1.0.1
[[ -z $splash_problem ]] || problem "$splash_problem"
verdict "splash window at 150%"
use_install "$main_install"
wine reg delete "$desktop_key" /v LogPixels /f > /dev/null 2>&1 || true

say "8. corrupted patch"
stage_game "$work/stage/game-1.0.2" 1.0.2 "$game_pack_mib" second
component app_game 1.0.2 "$work/stage/game-1.0.2"
patch_file=$(find "$work/release/cdn" -name 'app_game-1.0.1-to-1.0.2.rtp' | head -n 1)
if [[ -z $patch_file ]]; then
    problem "the publisher wrote no patch from 1.0.1 to 1.0.2"
else
    # Same size, one byte other than the manifest's checksum says.
    python3 - "$patch_file" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[len(data) // 2] ^= 0x5A
open(path, "wb").write(bytes(data))
PY
    run_launcher
    expect_good_run
    expect_versions 1.0.1 1.0.2
    expect_downloaded app_game-1.0.1-to-1.0.2.rtp
    expect_downloaded app_game-1.0.2.zip
    expect_tree "$install/Game" "$work/stage/game-1.0.2" AA.Storage
    run_log | grep -F "checksum mismatch" > /dev/null || problem "no \"checksum mismatch\" in the log"
    run_log | grep -F "Update(app_game) try to full update" > /dev/null ||
        problem "no \"Update(app_game) try to full update\" in the log"
fi
verdict "corrupted patch"

# --- long paths, files held by other programs, read-only files -----------------------------
# A game folder below C:\Games\Corvina\Game\ whose deepest file path is longer than 300
# characters; a program that holds a file without sharing while the launcher patches and
# replaces it (tests/platform/file_holder.cpp), started when the package arrives.
deep_rel=deep
for level in 1 2 3 4 5 6 7; do deep_rel+="/level-$level-of-a-tree-deeper-than-max-path"; done
deep_leaf="$deep_rel/leaf-of-the-long-path.dat"
deep_win="${install_win}Game\\${deep_leaf//\//\\}"
holder_win='C:\tools\file_holder.exe'
mkdir -p "$WINEPREFIX/drive_c/tools"
cp "$build/tests/file_holder.exe" "$WINEPREFIX/drive_c/tools/"
# stage_deep_game DIR VERSION: the second game with the deep tree, whose leaf is 3 MiB of
# random bytes (a patch of each version takes some seconds from the CDN).
stage_deep_game() {
    stage_game "$1" "$2" "$game_pack_mib" second
    mkdir -p "$1/$deep_rel"
    head -c $((3 * 1024 * 1024)) /dev/urandom > "$1/$deep_leaf"
}
# nearly_all_of NAME KIB: the size of a published package or patch less KIB KiB (at the CDN's
# rate a KiB a millisecond; the file on the disk lags behind by up to the receive buffer).
nearly_all_of() {
    echo $(($(stat -c %s "$(find "$work/release" -name "$1" -print -quit)") - $2 * 1024))
}
# hold_when PART FILE [MIN_BYTES]: before the next run starts, a holder that waits for PART (a
# download of that run, by name) in the launcher's temporary folder (with MIN_BYTES: until it
# has that many bytes), then holds FILE (a Windows path) for two seconds.
hold_when() {
    local tmp out="$work/holder$((run + 1)).out" waited
    # The folder the earlier runs downloaded into, as their log names it (it is removed after
    # a successful run).
    tmp=$(grep -a '_applyPatch [a-z]* : ' "$log" | tail -n 1 | sed 's/.* : \(.*\\\).* -> .*/\1/')
    [[ -n $tmp ]] || problem "no download folder in the log"
    (exec wine "$holder_win" "$2" 2000 "$tmp$1" ${3:-} > "$out" 2>&1) &
    holder=$!
    for ((waited = 0; waited < 100; waited++)); do
        grep waiting "$out" > /dev/null 2>&1 && return 0
        sleep 0.1
    done
    problem "the holder did not start"
}
mark_read_only() {  # mark_read_only FILE: attrib +r (Wine's attrib hangs beyond MAX_PATH)
    wine "$holder_win" --read-only "$1" > /dev/null 2>&1 || problem "$1 could not be made read-only"
}
# expect_held LINE: the holder had the file before the launcher logged LINE (a fixed text),
# and let it go; the update succeeded meanwhile.
expect_held() {
    local waited held at
    for ((waited = 0; waited < 50; waited++)); do
        kill -0 "$holder" 2> /dev/null || break
        sleep 0.1
    done
    kill "$holder" 2> /dev/null && problem "the holder was still waiting when the run had ended"
    wait "$holder" || problem "the holder never got the file (exit $?)"
    grep -x $'released\r\\?' "$work/holder$run.out" > /dev/null ||
        problem "the holder did not hold the file: $(tr '\n' ' ' < "$work/holder$run.out")"
    held=$(sed -n 's/^held \([0-9T:.-]*\).*/\1/p' "$work/holder$run.out")
    at=$(run_log | grep -F "$1" | head -n 1 | cut -c1-23)
    [[ -n $held && -n $at && ! $held > $at ]] ||
        problem "the file was held at ${held:-never}, after \"$1\" (${at:-not logged})"
}

say "9. a game tree deeper than MAX_PATH, by a patch"
stage_deep_game "$work/stage/game-1.0.3" 1.0.3
component app_game 1.0.3 "$work/stage/game-1.0.3"
((${#deep_win} > 300)) || problem "the deepest path has ${#deep_win} characters only"
run_launcher
expect_good_run
expect_versions 1.0.1 1.0.3
expect_downloaded app_game-1.0.2-to-1.0.3.rtp
expect_no_download '\.zip '
expect_tree "$install/Game" "$work/stage/game-1.0.3" AA.Storage
verdict "a game tree deeper than MAX_PATH (${#deep_win} characters), by a patch"

say "10. a patch while a file is held open and another is read-only"
stage_deep_game "$work/stage/game-1.0.4" 1.0.4
component app_game 1.0.4 "$work/stage/game-1.0.4"
mark_read_only "$deep_win"
# About a second before the patch's download ends: the patch, applied at once after it, meets
# the held file.
hold_when app_game-1.0.3-to-1.0.4.rtp.part "${install_win}Game\\version.txt" \
    "$(nearly_all_of app_game-1.0.3-to-1.0.4.rtp 1024)"
start_run
finish_run
expect_held "applyRTP "
expect_good_run
expect_versions 1.0.1 1.0.4
expect_downloaded app_game-1.0.3-to-1.0.4.rtp
expect_no_download '\.zip '
expect_tree "$install/Game" "$work/stage/game-1.0.4" AA.Storage
verdict "a patch while a file is held open and another is read-only"

say "11. a full update over the deep tree while a file is held open (in French)"
rm -f "$game_record"  # no record: the game comes as its full package
mark_read_only "$deep_win"
leftovers=("Game/data/assets.pak.delete00" "Game/$deep_rel/old.dat.delete07" "Loader/old.dll.delete03")
for name in "${leftovers[@]}"; do printf 'moved aside\n' > "$install/$name"; done
# About half a second before the package's download ends: the clean-up, a second after it
# (the package's checks come first), meets the held file.
hold_when app_game-1.0.4.zip.part "${install_win}Game\\version.txt" \
    "$(nearly_all_of app_game-1.0.4.zip 512)"
start_run LC_ALL=fr_FR.UTF-8  # a French session: the system's messages are not ASCII
finish_run
expect_held "clean dest "
expect_good_run
expect_versions 1.0.1 1.0.4
expect_downloaded app_game-1.0.4.zip
expect_tree "$install/Game" "$work/stage/game-1.0.4" AA.Storage
for name in "${leftovers[@]}"; do
    [[ -e "$install/$name" ]] && problem "$name was not swept"
done
run_log | iconv -f UTF-8 -t UTF-8 > /dev/null 2>&1 || problem "the log (and its events) is not UTF-8"
verdict "a full update over the deep tree while a file is held open"

say "12. deleted and truncated files of the deep tree come back as ranges of the package"
# The full package of run 11 left its file index in the storage folder: the quick check finds
# the four files, and each comes back as its entry's bytes of the package on the CDN.
rm -f "$install/Game/$deep_leaf" "$install/Game/README.txt" "$install/Game/levels/harbour.txt"
truncate -s 3 "$install/Game/game.ini"
run_launcher
expect_good_run
expect_versions 1.0.1 1.0.4
expect_tree "$install/Game" "$work/stage/game-1.0.4" AA.Storage
run_log | grep -E 'check files of app_game \(quick\) : [0-9]+ listed, 4 changed, 4 broken, 4 repaired : repaired' > /dev/null ||
    problem "no check of app_game that repaired 4 files in the log"
run_log | grep -F "repaired $deep_leaf" > /dev/null || problem "no \"repaired $deep_leaf\" in the log"
ranges=$(run_packages | grep -cE '/app_game-1\.0\.4\.zip 206$' || true)
((ranges > 0)) || problem "no range of the package was served (206)"
whole=$(run_packages | grep -vE ' 206$' | tr '\n' ' ' || true)
[[ -z $whole ]] || problem "served otherwise than as a range: $whole"
verdict "deleted and truncated files repaired by $ranges range requests"

# --- chains of relaunches ------------------------------------------------------------------
# Wine runs every program as administrator: the elevation prompt is never shown, so the
# elevated relaunch is started as the prompt would start it, by its command line.
expect_log_line() {  # expect_log_line REGEX COUNT: lines of this run's log that match
    local n
    n=$(run_log | grep -cE "$1" || true)
    [[ $n -eq $2 ]] || problem "$n log lines match \"$1\", expected $2"
}
# Ends the launchers of this prefix that still run (one that shows a message box waits for
# a click).
end_launchers() {
    local p
    for p in /proc/[0-9]*; do
        grep -qaF launcher.exe "$p/cmdline" 2> /dev/null || continue
        tr '\0' '\n' < "$p/environ" 2> /dev/null | grep -xF "WINEPREFIX=$WINEPREFIX" > /dev/null &&
            kill "${p#/proc/}" 2> /dev/null || true
    done
    wait_launchers_gone || true
}

say "13. an elevated relaunch that updates the launcher relaunches once more"
cp "$LAUNCHER_EXE" "$install/launcher.exe"  # the previous build: its update is pending
run_word=rerun_elevated
run_launcher
run_word=
expect_good_run
cmp -s "$install/launcher.exe" "$NEXT_LAUNCHER_EXE" || problem "launcher.exe is not the next build"
expect_log_line $' command line : rerun_elevated\r?$' 1
expect_log_line $' command line : rerun_elevated_2\r?$' 1
expect_log_line "launcher awake" 2
expect_log_line "rerun needs a rerun again" 0
verdict "elevated relaunch with a self-update"

say "14. the copy moved out of the program-files folder updates itself"
appdata=$(winepath -u "$(wine cmd /c echo '%APPDATA%' 2> /dev/null | tr -d '\r')" 2> /dev/null)
program_files="$WINEPREFIX/drive_c/Program Files/Corvina"
moved="$appdata/CORVCOM/bin"
mkdir -p "$program_files" "$moved"
stage_launcher "$program_files" "$work/stage/images"  # the previous build
echo marker > "$program_files/patchw32.dll"
publisher cache-config --release "$work/release" --install "$program_files"
publisher cache-config --release "$work/release" --install "$moved"
# One log for every process of the chain, wherever it runs from.
install_log=$log
log="$WINEPREFIX/drive_c/chain-log/Output.launcher.log"
run_dir=$program_files
run_launcher TBX_LOG_PATH='C:\chain-log\'
run_dir=
expect_good_run
cmp -s "$moved/launcher.exe" "$NEXT_LAUNCHER_EXE" || problem "the moved launcher.exe is not the next build"
[[ -f "$moved/Loader/ROviv.exe" ]] || problem "no app loader below the moved launcher"
expect_log_line $' command line : rerun\r?$' 1
expect_log_line $' command line : rerun_2\r?$' 1
expect_log_line "launcher awake" 3
expect_log_line "rerun needs a rerun again" 0
log=$install_log
verdict "moved out of program files with a self-update"

say "15. a self-update that never takes ends after three relaunches"
# The release says the launcher is newer than the build its package holds.
component launcher 9.9.9.999 "$work/stage/launcher"
start_run
wait "$runner" || true
for ((waited = 0; waited < run_timeout_s * 10; waited++)); do
    run_log | grep "rerun needs a rerun again" > /dev/null && run_log_settled && break
    sleep 0.1
done
end_launchers  # the last one shows its message
expect_log_line $' command line : rerun\r?$' 1
expect_log_line $' command line : rerun_2\r?$' 1
expect_log_line $' command line : rerun_3\r?$' 1
expect_log_line "launcher awake" 4
expect_log_line "rerun needs a rerun again after the last relaunch" 1
[[ -f $record ]] && problem "the app loader was started by a launcher that is not current"
verdict "self-update that never takes"

elapsed=$(($(date +%s) - started_at))
say "log: $log; release: $work/release; screenshot: $work/splash.png"
echo "win_e2e: $((verdicts - failures)) passed, $failures failed ($elapsed s with the build check)"
[[ $failures -eq 0 ]]
