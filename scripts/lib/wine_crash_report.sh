# Sourced by the scripts that run Windows programs under Wine. A program that faults gets
# Wine's debugger in automatic mode: it writes the fault (the exception, the faulting address,
# registers, a backtrace, modules and threads) to the program's own output and ends the
# program with its fault. No crash dialog: nothing waits for a click on a display nobody looks
# at. scripts/lib/wine_backtrace.py names the frames of the unstripped build.
#
#   wine_report_crashes          (WINEPREFIX set, its Wine server running)

wine_report_crashes() {
    local key
    # The second key is the one a 32-bit program reads in a 64-bit prefix.
    for key in 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        'HKLM\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug'; do
        wine reg add "$key" /v Debugger /d "winedbg --auto %ld %ld" /f > /dev/null 2>&1 || true
        wine reg add "$key" /v Auto /d 1 /f > /dev/null 2>&1 || true
    done
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        > /dev/null 2>&1 || true
}
