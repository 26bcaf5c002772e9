#!/usr/bin/env bash
# The players' installer under Wine, with Authenticode signatures made by a throw-away
# certificate authority (scripts/lib/test_code_signing.sh):
#   1. signing: "launcher.exe" (PEM certificate and key) and "expapply.dll" (PKCS#12) are
#      signed by `release_publisher sign`; `osslsigncode verify` with the authority passes
#      for both, for the copies in the published launcher package and for the installer,
#      and fails for a signed file changed afterwards;
#   2. silent per-user install (/S): the files in %LOCALAPPDATA%\Programs\Corvina, the
#      installer marker (exactly the two bytes "ok"), both shortcuts, the Apps entry;
#   3. the desktop shortcut's target, started in its working folder, runs a fresh
#      installation of the release (nginx on loopback) and hands the app loader
#      CV_ENV_IS_NEW_INSTALLED=yes;
#   4. silent uninstall: only the player's data is left (the game folder's "AA.Storage" and
#      the client storage "%APPDATA%\CORVCOM\AA.Storage"); shortcuts, Apps entry and marker
#      are gone;
#   5. install again, uninstall with /S /PURGE: nothing is left;
#   6. an all-users installer installs under the program-files folder and uninstalls.
# Each prints one PASS or FAIL line; exits non-zero when one failed.
#
#   scripts/win_installer.sh [BUILD_DIR]      default build/windows (the build of win_test.sh)
#
# The native tools come from LAUNCHER_NATIVE_BUILD (default build/plain). Everything the runs
# write is in BUILD_DIR/installer.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(mkdir -p "${1:-$root/build/windows}" && cd "${1:-$root/build/windows}" && pwd)
native=$(mkdir -p "${LAUNCHER_NATIVE_BUILD:-$root/build/plain}" &&
         cd "${LAUNCHER_NATIVE_BUILD:-$root/build/plain}" && pwd)
jobs=${LAUNCHER_JOBS:-4}
readonly run_timeout_s=120
readonly wait_s=60
started_at=$(date +%s)
say() { printf '\n== win_installer: %s\n' "$*"; }

"$root/scripts/deps.sh"
LAUNCHER_JOBS=$jobs "$root/scripts/win_test.sh" --build-only "$build" > /dev/null
configure=(-G Ninja)
[[ -f "$native/CMakeCache.txt" ]] || configure+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
cmake -S "$root" -B "$native" "${configure[@]}" > /dev/null
cmake --build "$native" -j "$jobs" --target release_publisher demo_content > /dev/null
env_value() { sed -n "s/^$1=//p" "$2"; }
PUBLISHER=$(env_value PUBLISHER "$native/tools/demo/build.env")
DEMO_CONTENT=$(env_value DEMO_CONTENT "$native/tools/demo/build.env")
for name in LAUNCHER_EXE EXPAPPLY_LIBRARY APP_LOADER_EXE LAUNCHER_RECORD_VERSION; do
    printf -v "$name" '%s' "$(env_value "$name" "$build/tools/demo/build.env")"
done
DEMO_SOURCES="$root/tools/demo"
# shellcheck source=lib/demo_release.sh
source "$root/scripts/lib/demo_release.sh"
# shellcheck source=lib/wine_session.sh
source "$root/scripts/lib/wine_session.sh"

work="$build/installer"
nginx_state="$work/nginx"
export WINEPREFIX="$work/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32  # as in scripts/win_e2e.sh: the 32-bit app loader is the one built
xvfb_pid=
cleanup() {
    "$root/scripts/nginx.sh" stop "$nginx_state" 2> /dev/null || true
    wineserver -k 2> /dev/null || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2> /dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
"$root/scripts/nginx.sh" stop "$nginx_state" 2> /dev/null || true
[[ -d "$WINEPREFIX" ]] && wineserver -k 2> /dev/null || true
rm -rf "$work"
mkdir -p "$work"/{release,stage} "$WINEPREFIX"

failures=0
problems=()
problem() { problems+=("$*"); }
verdict() {
    if [[ ${#problems[@]} -eq 0 ]]; then
        echo "PASS $1"
    else
        echo "FAIL $1"
        printf '     %s\n' "${problems[@]}"
        failures=$((failures + 1))
    fi
    problems=()
}

say "1. Authenticode signatures"
codesign="$work/codesign"
"$root/scripts/lib/test_code_signing.sh" "$codesign"
pem=(--cert "$codesign/signer.pem" --key "$codesign/signer.key")
pkcs12=(--pkcs12 "$codesign/signer.p12" --password-file "$codesign/signer.pass")
verified() { osslsigncode verify -CAfile "$codesign/ca.pem" -in "$1" > "$work/verify.out" 2>&1; }
"$DEMO_CONTENT" images "$work/stage/images"
stage_launcher "$work/stage/launcher" "$work/stage/images"
"$PUBLISHER" sign "${pem[@]}" --sign-name "Corvina launcher" --file "$work/stage/launcher/launcher.exe" > /dev/null
"$PUBLISHER" sign "${pkcs12[@]}" --file "$work/stage/launcher/expapply.dll" > /dev/null
for file in launcher.exe expapply.dll; do
    verified "$work/stage/launcher/$file" || problem "$file: verify failed: $(tail -n 2 "$work/verify.out" | tr '\n' ' ')"
done
cp "$work/stage/launcher/launcher.exe" "$work/stage/changed.exe"
# One byte of the code section, well past the headers: the signed hash no longer matches.
printf '\x90' | dd of="$work/stage/changed.exe" bs=1 seek=4096 conv=notrunc status=none
verified "$work/stage/changed.exe" && problem "a launcher changed after signing still verifies"

nginx_port=$("$root/scripts/nginx.sh" start "$work/release" "$nginx_state")
base="http://127.0.0.1:$nginx_port"
publisher() { "$PUBLISHER" "$@" > /dev/null; }
component() {
    publisher component --kind "$1" --version "$2" --source "$3" --release "$work/release" \
        --dos-attributes --patch-level 3
}
publisher portal --release "$work/release" --portal "$base/portal" --cdn "$base/cdn" --no-rum \
    --images "$work/stage/images"
stage_loader "$work/stage/loader" 1.0.0
stage_game "$work/stage/game" 1.0.0 1
component launcher "$LAUNCHER_RECORD_VERSION" "$work/stage/launcher"
component app_loader 1.0.0 "$work/stage/loader"
component app_game 1.0.0 "$work/stage/game"
package=$(find "$work/release/cdn" -name "launcher-$LAUNCHER_RECORD_VERSION.zip")
mkdir -p "$work/stage/package"
bsdtar -xf "$package" -C "$work/stage/package"
for file in launcher.exe expapply.dll; do
    verified "$work/stage/package/$file" || problem "$file of the launcher package is not signed"
done
installer="$work/Corvina-installer.exe"
publisher installer --source "$work/stage/launcher" --release "$work/release" \
    --version "$LAUNCHER_RECORD_VERSION" --out "$installer" "${pem[@]}"
verified "$installer" || problem "the installer: verify failed: $(tail -n 2 "$work/verify.out" | tr '\n' ' ')"
verdict "Authenticode signatures (launcher, patch library, package, installer)"

say "display, Wine prefix and server"
start_display 181 220 "$work/xvfb.log"
start_wine
unix_of() { winepath -u "$1" 2> /dev/null | tr -d '\r'; }
folder_of() { unix_of "$(wine cmd /c echo "%$1%" 2> /dev/null | tr -d '\r')"; }
local_appdata=$(folder_of LOCALAPPDATA)
appdata=$(folder_of APPDATA)
desktop=$(unix_of "$(wine cmd /c echo "%USERPROFILE%\\Desktop" 2> /dev/null | tr -d '\r')")
start_menu="$appdata/Microsoft/Windows/Start Menu/Programs"
install="$local_appdata/Programs/Corvina"
marker_key='HKCU\Software\Varnell\CORVCOM\CORVCOM'
apps_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\CORVCOM_CORVCOM'
echo "  per-user folder $install"

wait_gone() {  # wait_gone TEXT: until no process of the prefix runs it
    local waited
    for ((waited = 0; waited < wait_s * 10; waited++)); do
        prefix_running "$1" || return 0
        sleep 0.1
    done
    return 1
}
has_key() { wine reg query "$1" > /dev/null 2>&1; }
# The uninstaller copies itself to a temporary folder, starts the copy ("Au_.exe") and ends;
# the copy removes "uninstall.exe" on its way. Done when both are gone.
uninstall() {  # uninstall DIR [ARGS...]
    local dir=$1 waited
    shift
    wine "$dir/uninstall.exe" "$@" > /dev/null 2>&1 || problem "the uninstaller failed to start"
    for ((waited = 0; waited < wait_s * 10; waited++)); do
        [[ ! -e "$dir/uninstall.exe" ]] && ! prefix_running 'Au_.exe' && return 0
        sleep 0.1
    done
    problem "the uninstaller still runs after ${wait_s}s"
}
listing() { (cd "$1" 2> /dev/null && find . -mindepth 1 | sort | tr '\n' ' '); }

say "2. silent per-user install"
wine "$installer" /S > /dev/null 2>&1 || problem "the installer exited with $?"
for file in launcher.exe expapply.dll favicon.ico Launcher_bg.bmp uninstall.exe storage/.config/url_config.json; do
    [[ -f "$install/$file" ]] || problem "$file is not installed"
done
cmp -s "$install/launcher.exe" "$work/stage/launcher/launcher.exe" || problem "the installed launcher.exe is not the signed one"
# Its exact bytes are the launcher's to judge: it takes "ok" without a terminating NUL only
# (scenario 3 sees its verdict in the app loader's environment).
wine reg query "$marker_key" /v new_installed 2> /dev/null | grep -E 'REG_SZ[[:space:]]+ok' > /dev/null ||
    problem "no installer marker \"ok\" under $marker_key"
wine reg query "$apps_key" /v QuietUninstallString 2> /dev/null | grep -F 'uninstall.exe" /S' > /dev/null ||
    problem "no Apps entry with a silent uninstall"
for lnk in "$desktop/Corvina.lnk" "$start_menu/Corvina.lnk"; do
    [[ -f $lnk ]] || problem "no shortcut $lnk"
done
verdict "silent per-user install"

say "3. the shortcut's target runs a fresh installation"
mapfile -t link < <(python3 "$root/scripts/lib/lnk_target.py" "$desktop/Corvina.lnk" 2> /dev/null || true)
target=${link[0]:-}
working=${link[1]:-}
[[ $(unix_of "$target") == "$install/launcher.exe" ]] || problem "the shortcut points at \"$target\""
[[ $(unix_of "$working") == "$install" ]] || problem "the shortcut starts in \"$working\""
mkdir -p "$WINEPREFIX/drive_c/records"
record="$WINEPREFIX/drive_c/records/run.json"
status=0
if [[ -n $target ]]; then
    (cd "$(unix_of "$working")" && TBX_LOG_LEVEL=debug DEMO_APP_LOADER_RECORD='C:\records\run.json' \
        timeout "$run_timeout_s" wine "$target" > "$work/run.out" 2>&1) || status=$?
fi
wait_gone launcher.exe || problem "the launcher still runs"
for ((waited = 0; waited < wait_s * 10; waited++)); do
    [[ -f $record ]] && break
    sleep 0.1
done
wait_gone ROviv.exe || true
[[ $status -eq 2 ]] || problem "launcher exit code $status, expected 2"
diff -r -q --exclude=app_game_version.json "$work/stage/game" "$install/Game" > /dev/null ||
    problem "the game differs from the release's"
diff -r -q "$work/stage/loader" "$install/Loader" > /dev/null || problem "the app loader differs from the release's"
python3 - "$record" <<'PY' || problem "the app loader's record is missing or CV_ENV_IS_NEW_INSTALLED is not \"yes\""
import json, sys
env = json.load(open(sys.argv[1], encoding="utf-8")).get("environment", {})
sys.exit(0 if env.get("CV_ENV_IS_NEW_INSTALLED") == "yes" else 1)
PY
verdict "shortcut target runs a fresh installation"

say "4. silent uninstall keeps the player's data"
mkdir -p "$install/Game/AA.Storage" "$appdata/CORVCOM/AA.Storage" "$appdata/CORVCOM/bin"
echo saved > "$install/Game/AA.Storage/save.dat"
echo settings > "$appdata/CORVCOM/AA.Storage/settings.json"
echo relocated > "$appdata/CORVCOM/bin/launcher.exe"
uninstall "$install" /S
left=$(listing "$install")
[[ $left == "./Game ./Game/AA.Storage ./Game/AA.Storage/save.dat " ]] || problem "left in the installation: $left"
left=$(listing "$appdata/CORVCOM")
[[ $left == "./AA.Storage ./AA.Storage/settings.json " ]] || problem "left in the brand's data: $left"
[[ ! -e "$appdata/.cvtmp/CORVCOM" ]] || problem "the temporary folder is left"
for lnk in "$desktop/Corvina.lnk" "$start_menu/Corvina.lnk"; do
    [[ ! -e $lnk ]] || problem "the shortcut $lnk is left"
done
has_key "$apps_key" && problem "the Apps entry is left"
wine reg query "$marker_key" /v new_installed > /dev/null 2>&1 && problem "the installer marker is left"
verdict "silent uninstall keeps only the player's data"

say "5. install again, uninstall with /PURGE"
wine "$installer" /S > /dev/null 2>&1 || problem "the installer exited with $?"
[[ -f "$install/launcher.exe" ]] || problem "launcher.exe is not installed again"
[[ -f "$install/Game/AA.Storage/save.dat" ]] || problem "the player's data went with the new install"
uninstall "$install" /S /PURGE
[[ ! -e $install ]] || problem "left in the installation: $(listing "$install")"
[[ ! -e "$appdata/CORVCOM" ]] || problem "left in the brand's data: $(listing "$appdata/CORVCOM")"
verdict "uninstall with /PURGE removes everything"

say "6. all-users install"
all_users="$work/Corvina-all-users.exe"
publisher installer --source "$work/stage/launcher" --version "$LAUNCHER_RECORD_VERSION" \
    --all-users --out "$all_users"
program_files=$(folder_of ProgramFiles)
wine "$all_users" /S > /dev/null 2>&1 || problem "the all-users installer exited with $?"
[[ -f "$program_files/Corvina/launcher.exe" ]] || problem "launcher.exe is not in $program_files/Corvina"
has_key 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\CORVCOM_CORVCOM' ||
    problem "no Apps entry for all users"
uninstall "$program_files/Corvina" /S
[[ ! -e "$program_files/Corvina" ]] || problem "left: $(listing "$program_files/Corvina")"
verdict "all-users install and uninstall"

elapsed=$(($(date +%s) - started_at))
echo "win_installer: $((6 - failures)) passed, $failures failed ($elapsed s with the build check)"
[[ $failures -eq 0 ]]
