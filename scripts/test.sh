#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Stages: "plain" (default build),
# "sanitize" (AddressSanitizer + UndefinedBehaviorSanitizer), "tsan" (ThreadSanitizer, the
# whole suite; its suppressions cover the tests' servers and OpenSSL, see the file),
# "windows" (the 32-bit Windows program and its tests cross-compiled with warnings as errors,
# the unit suites run under Wine, scripts/win_test.sh, then the Windows program end to end
# under Wine, scripts/win_e2e.sh, and its signed installer, scripts/win_installer.sh, both
# with the plain stage's publisher) and
# "windows-build" (only the cross build). No argument runs plain, sanitize, tsan and windows.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/deps.sh"

jobs=${LAUNCHER_JOBS:-$(nproc 2>/dev/null || echo 2)}
stages=("$@")
[[ ${#stages[@]} -gt 0 ]] || stages=(plain sanitize tsan windows)

for stage in "${stages[@]}"; do
    case "$stage" in
        windows)
            # The end-to-end runs go on after a failed unit suite; either fails the stage.
            status=0
            LAUNCHER_JOBS=$jobs "$root/scripts/win_test.sh" "$root/build/windows" || status=$?
            LAUNCHER_JOBS=$jobs "$root/scripts/win_e2e.sh" "$root/build/windows" || status=$?
            LAUNCHER_JOBS=$jobs "$root/scripts/win_installer.sh" "$root/build/windows" || status=$?
            [[ $status -eq 0 ]] || exit "$status"
            continue
            ;;
        windows-build)
            LAUNCHER_JOBS=$jobs "$root/scripts/win_test.sh" --build-only "$root/build/windows"
            continue
            ;;
        plain) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_WARNINGS_AS_ERRORS=ON) ;;
        sanitize) flags=(-DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_SANITIZE=ON -DLAUNCHER_WARNINGS_AS_ERRORS=ON) ;;
        tsan) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_SANITIZE_THREAD=ON -DLAUNCHER_WARNINGS_AS_ERRORS=ON) ;;
        *) echo "unknown stage: $stage" >&2; exit 2 ;;
    esac
    build="$root/build/$stage"
    echo "== stage $stage: configure and build in $build"
    cmake -S "$root" -B "$build" -G Ninja "${flags[@]}" >/dev/null
    cmake --build "$build" -j "$jobs"
    echo "== stage $stage: tests"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        TSAN_OPTIONS="suppressions=$root/tests/tsan_suppressions.txt:second_deadlock_stack=1" \
        ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
done
