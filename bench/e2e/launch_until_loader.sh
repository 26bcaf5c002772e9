#!/usr/bin/env bash
# Starts the installed launcher and returns as soon as the app loader has recorded its start
# (the launcher itself goes on closing its window meanwhile).
#   launch_until_loader.sh INSTALL_DIR RECORD_FILE [VAR=value ...]
set -euo pipefail
install=$1
record=$2
shift 2
rm -f "$record"
(cd "$install" && exec env "$@" ./launcher.exe > /dev/null 2>&1) &
for ((i = 0; i < 60000; i++)); do
    [[ -f "$record" ]] && exit 0
    sleep 0.001
done
echo "launch_until_loader.sh: the app loader did not start" >&2
exit 1
