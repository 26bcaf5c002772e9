# Wine for the end-to-end scripts (sourced by scripts/win_e2e.sh and scripts/win_installer.sh).
# Needs WINEPREFIX.

# start_display FIRST LAST LOG: Xvfb on the first free display number of FIRST..LAST, its
# output in LOG; sets DISPLAY and xvfb_pid and waits until the display is there.
start_display() {
    local n
    xvfb_pid=
    for n in $(seq "$1" "$2"); do
        [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
        Xvfb ":$n" -screen 0 1024x768x24 -br -nolisten tcp > "$3" 2>&1 &
        xvfb_pid=$!
        export DISPLAY=":$n"
        break
    done
    [[ -n $xvfb_pid ]] || { echo "no free display number in $1..$2" >&2; return 1; }
    for _ in $(seq 100); do
        [[ -e /tmp/.X11-unix/X${DISPLAY#:} ]] && break
        sleep 0.1
    done
}

# prefix_running TEXT: whether a process of this Wine prefix has TEXT in its command line.
prefix_running() {
    local p
    for p in /proc/[0-9]*; do
        grep -qaF "$1" "$p/cmdline" 2> /dev/null || continue
        tr '\0' '\n' < "$p/environ" 2> /dev/null | grep -xF "WINEPREFIX=$WINEPREFIX" > /dev/null && return 0
    done
    return 1
}

# start_wine: the prefix's server (kept running) and the prefix set up; a program that faults
# ends (and its scenario fails) instead of waiting in Wine's debugger, as in
# scripts/win_test.sh.
start_wine() {
    wineserver -p
    wine cmd /c exit > /dev/null 2>&1 || true
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
        /d "cmd /c exit" /f > /dev/null 2>&1 || true
}
