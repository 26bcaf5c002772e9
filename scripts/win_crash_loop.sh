#!/usr/bin/env bash
# Hunts faults of the Windows test programs under Wine: runs the unit suites of a Windows
# build (scripts/win_test.sh --build-only) through CTest again and again, several tests at a
# time, and writes down every fault where it happens. Wine's debugger in automatic mode prints
# the faulting address and a backtrace into the test's output (scripts/lib/wine_crash_report.sh);
# a Wine process that dies of a signal instead (a fault in Wine's own code, which its
# debugger never sees) is named and its core file kept. At the end the faults are listed with
# their frames named from the unstripped build (scripts/lib/wine_backtrace.py), and each core
# with the backtrace of every thread and the start routine of a thread that Wine had not
# finished starting (scripts/lib/wine_core.py, gdb).
#
#   scripts/win_crash_loop.sh [--rounds N] [--minutes M] [--jobs J] [--tests REGEX] [--out DIR]
#                             [BUILD_DIR]
#
# Defaults: 10 rounds, no time limit, LAUNCHER_JOBS (4) tests at a time, every test; BUILD_DIR
# build/windows. A round is one CTest run. Load makes faults at exit likelier: run it beside
# other work, on few cores (taskset -c 0,1 scripts/win_crash_loop.sh --jobs 4). Everything
# it writes is in DIR (emptied first; default BUILD_DIR/crash-loop; one for each loop that
# runs at once): one log per round (round-N.log), the cores and crashes.txt; its Wine prefix is
# removed at the end. Cores are kept where the kernel writes them as "core" in the working
# folder (kernel.core_pattern "core", Debian's default). Exits non-zero when anything faulted.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=10
minutes=0
jobs=${LAUNCHER_JOBS:-4}
tests=()
out=
while [[ $# -gt 0 ]]; do
    case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --tests) tests=(-R "$2"); shift 2 ;;
    --out) out=$2; shift 2 ;;
    -*) echo "win_crash_loop: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
build=$(cd "${1:-$root/build/windows}" && pwd)
[[ -f $build/CTestTestfile.cmake ]] ||
    { echo "win_crash_loop: no Windows build in $build (scripts/win_test.sh --build-only)" >&2; exit 2; }
work=${out:-$build/crash-loop}
rm -rf "$work"
mkdir -p "$work"/{bin,cores,wineprefix}
work=$(cd "$work" && pwd)  # Wine wants absolute paths

export WINEPREFIX=$work/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
# CTest starts the tests through "wine" (the build's emulator), found on the path: this one
# notes a Wine process that a signal ended and keeps its core.
real_wine=$(command -v wine)
cat > "$work/bin/wine" << EOF
#!/usr/bin/env bash
ulimit -c unlimited
"$real_wine" "\$@"
rc=\$?
if ((rc > 128)); then
    echo "win_crash_loop: wine died of signal \$((rc - 128)) (pid \$\$): \$*" >&2
    if [[ -f core ]] && mv -f core "$work/cores/core.\$\$" 2> /dev/null; then
        echo "\$1" > "$work/cores/core.\$\$.program"
    fi
fi
exit \$rc
EOF
chmod +x "$work/bin/wine"
export PATH=$work/bin:$PATH

xvfb_pid=
cleanup() {
    wineserver -k 2> /dev/null || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2> /dev/null || true
    rm -rf "$WINEPREFIX"  # gigabytes after many rounds; the logs and cores stay
}
trap cleanup EXIT
trap 'exit 130' INT TERM
for n in $(seq 181 220); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    break
done
[[ -n $xvfb_pid ]] || { echo "win_crash_loop: no free display number" >&2; exit 1; }
for _ in $(seq 50); do
    [[ -e /tmp/.X11-unix/X${DISPLAY#:} ]] && break
    sleep 0.1
done
wineserver -p
# The first process sets the prefix up; a prefix that cannot start a program fails every test.
"$real_wine" cmd /c exit > /dev/null 2>&1 ||
    { echo "win_crash_loop: Wine cannot start a program in $WINEPREFIX" >&2; exit 1; }
# shellcheck source=lib/wine_crash_report.sh
source "$root/scripts/lib/wine_crash_report.sh"
wine_report_crashes

started=$(date +%s)
total_tests=0
total_faults=0
for ((round = 1; round <= rounds; round++)); do
    if ((minutes > 0 && $(date +%s) - started >= minutes * 60)); then
        echo "win_crash_loop: $minutes minutes are up"
        break
    fi
    log=$work/round-$round.log
    set +e
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "${tests[@]}" > "$log" 2>&1
    set -e
    # What a faulted test left in its temporary folder would fill the disk over many rounds.
    rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/*
    count=$(sed -n 's/.* tests passed, [0-9]* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n1)
    failures=$(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of [0-9]*$/\1/p' "$log" | tail -n1)
    total_tests=$((total_tests + ${count:-0}))
    faults=$(grep -c -e '^Unhandled exception' -e '^win_crash_loop: wine died' "$log" || true)
    total_faults=$((total_faults + faults))
    failed=$(awk '/^The following tests FAILED:/ { on = 1; next }
                  on && /^[[:space:]]*[0-9]+ - / { sub(/^[[:space:]]*[0-9]+ - /, ""); printf "%s ", $0; next }
                  { on = 0 }' "$log")
    printf 'round %d: %s tests, %s failed, %d fault(s)%s\n' "$round" "${count:-?}" "${failures:-?}" \
        "$faults" "${failed:+; failed: $failed}"
done
rounds_run=$((round - 1))
python3 "$root/scripts/lib/wine_backtrace.py" "$build" "$work"/round-*.log > "$work/crashes.txt"
for program in "$work"/cores/core.*.program; do
    [[ -f $program ]] || continue
    core=${program%.program}
    echo "== core $core of $(cat "$program")" >> "$work/crashes.txt"
    WINE_CORE_PROGRAM=$(cat "$program") gdb -batch -x "$root/scripts/lib/wine_core.py" \
        "$(dirname "$real_wine")/../lib/wine/wine" "$core" 2>&1 |
        grep -E '^(-- thread|   #|   TEB|Program terminated)' >> "$work/crashes.txt" || true
done
elapsed=$(($(date +%s) - started))
echo "win_crash_loop: $rounds_run round(s), $total_tests test processes, $total_faults fault(s)" \
    "in $elapsed s; reports: $work/crashes.txt"
[[ $total_faults -eq 0 ]]
