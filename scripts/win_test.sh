#!/usr/bin/env bash
# The Windows stage of the tests: builds the dependencies (scripts/win_deps.sh, cached) and
# the 32-bit Windows program with mingw-w64, then runs every unit suite under Wine through
# CTest. Wine gets a display (Xvfb) and its own prefix in the build folder; its server and one
# warm-up process are started before CTest, so that no test inherits the start-up of Wine.
# Prints how many tests passed, skipped (with their reasons) and failed; exits non-zero when
# one failed (a fault at exit included: a test that faulted is a failure, whatever a second
# run of it says).
#
#   scripts/win_test.sh [--build-only] [BUILD_DIR]      default build/windows
#
# --build-only stops after the build: the program, "expapply.dll" and every test binary
# cross-compile with no warning (warnings are errors), without running Wine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_only=false
if [[ ${1:-} == --build-only ]]; then
    build_only=true
    shift
fi
build=${1:-$root/build/windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)  # Wine wants absolute paths
jobs=${LAUNCHER_JOBS:-4}

prefix=$("$root/scripts/win_deps.sh" | tail -n1)
export LAUNCHER_WIN_PREFIX=$prefix

echo "== stage windows: configure and build in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DLAUNCHER_WIN_PREFIX="$prefix" \
    -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DLAUNCHER_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j "$jobs"
if $build_only; then
    echo "== stage windows: built (tests under Wine: scripts/win_test.sh)"
    exit 0
fi

# --- Wine: prefix, display, server ----------------------------------------------------------
export WINEPREFIX=$build/wineprefix
mkdir -p "$WINEPREFIX"  # the server starts in it
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono / Gecko installer prompts
export WINEARCH=win64
xvfb_pid=
cleanup() {
    wineserver -k 2>/dev/null || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
if [[ -z ${DISPLAY:-} ]]; then
    for n in $(seq 90 120); do
        [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        export DISPLAY=":$n"
        break
    done
    for _ in $(seq 50); do
        [[ -e /tmp/.X11-unix/X${DISPLAY#:} ]] && break
        sleep 0.1
    done
fi
wineserver -p
# The first wine process sets the prefix up and keeps CTest's output pipe open while it does.
wine cmd /c exit >/dev/null 2>&1 || true
# A test that faults fails at once, with the fault and a backtrace in its output (Wine's
# debugger in automatic mode; the default one would wait for a click on its dialog).
# shellcheck source=lib/wine_crash_report.sh
source "$root/scripts/lib/wine_crash_report.sh"
wine_report_crashes

echo "== stage windows: tests under Wine"
log=$build/windows-tests.log
set +e
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
if [[ $rc -ne 0 ]]; then
    # A failed test stays failed. Whether it also fails alone helps to tell a fault of the
    # test from one that needs other work beside it: the failed tests run once more, one at a
    # time, and are named by the outcome.
    failed=$(awk '/^The following tests FAILED:/ { on = 1; next }
                  on && /^[[:space:]]*[0-9]+ - / { sub(/^[[:space:]]*[0-9]+ - /, ""); sub(/ \(.*$/, "");
                                                    printf "%s ", $0; next }
                  { on = 0 }' "$log")
    echo "== stage windows: failed: $failed; running them again, one at a time (a diagnostic)"
    ctest --test-dir "$build" --output-on-failure --rerun-failed --timeout 600 2>&1 |
        tee -a "$log"
    if [[ ${PIPESTATUS[0]} -eq 0 ]]; then
        echo "== stage windows: failed beside other tests, passed alone: $failed"
    fi
fi
set -e

# GoogleTest's skips show in CTest's output as "***Skipped"; their reasons in the output.
skipped=$(grep -c '\*\*\*Skipped' "$log" || true)
echo "== stage windows: $skipped skipped test(s)"
grep -h '\*\*\*Skipped' "$log" | sed 's/^/   /' || true
exit "$rc"
