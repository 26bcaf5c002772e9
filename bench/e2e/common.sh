# Shared set-up of the end-to-end benchmarks (sourced): build, nginx on loopback, a release
# published with release_publisher, and a launcher installation pointing at it.
#
# After `bench_setup BUILD_DIR WORK_DIR`: $base (server URL), $install (launcher folder),
# $launcher_env (array of VAR=value for every launcher run) and the build.env variables.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

bench_setup() {
    local build=$1
    work=$2
    mkdir -p "$build" "$work"
    build=$(cd "$build" && pwd)
    work=$(cd "$work" && pwd)
    # The launcher as it ships: with the static HTTP(S)-only libcurl (built once, cached).
    "$bench_root/scripts/native_deps.sh" > /dev/null
    # A build folder configured before keeps its settings; a new one is a release build.
    local configure=(-G Ninja)
    [[ -f "$build/CMakeCache.txt" ]] ||
        configure+=(-DCMAKE_BUILD_TYPE=Release -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_STATIC_SDL=ON)
    cmake -S "$bench_root" -B "$build" "${configure[@]}" > /dev/null
    cmake --build "$build" --target launcher release_publisher expapply demo_app_loader \
        demo_content > /dev/null
    # shellcheck source=/dev/null
    source "$build/tools/demo/build.env"
    DEMO_SOURCES="$bench_root/tools/demo"
    # shellcheck source=../../scripts/lib/demo_release.sh
    source "$bench_root/scripts/lib/demo_release.sh"

    nginx_state="$work/nginx"
    trap '"$bench_root/scripts/nginx.sh" stop "$nginx_state" || true' EXIT
    rm -rf "$work/release" "$work/stage" "$work/home"
    mkdir -p "$work/release" "$work/stage" "$work/home/data" "$work/home/config" "$work/home/run"
    chmod 700 "$work/home/run"
    local port
    port=$("$bench_root/scripts/nginx.sh" start "$work/release" "$nginx_state")
    base="http://127.0.0.1:$port"
    "$DEMO_CONTENT" images "$work/stage/images"
    "$PUBLISHER" portal --release "$work/release" --portal "$base/portal" --cdn "$base/cdn" \
        --rum-url "$base/rum/log" --images "$work/stage/images" > /dev/null
    stage_launcher "$work/stage/launcher" "$work/stage/images"
    "$PUBLISHER" component --kind launcher --version "$LAUNCHER_RECORD_VERSION" \
        --source "$work/stage/launcher" --release "$work/release" > /dev/null
    stage_loader "$work/stage/loader" 1.0.0
    "$PUBLISHER" component --kind app_loader --version 1.0.0 --source "$work/stage/loader" \
        --release "$work/release" > /dev/null

    install="$work/install"
    launcher_env=(XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
                  XDG_RUNTIME_DIR="$work/home/run" SDL_VIDEODRIVER=offscreen DISPLAY=
                  WAYLAND_DISPLAY= TBX_LOG_LEVEL= DEMO_APP_LOADER_RECORD="$work/record.json")
    lock_file="$work/home/run/fLauncher_made_by_Halvard_and_since_2015.lock"
}

# A launcher installation of the staged launcher, with nothing else installed.
fresh_install() {
    rm -rf "$install" "$work/home/data"
    mkdir -p "$install" "$work/home/data"
    cp -R "$work/stage/launcher/." "$install/"
    "$PUBLISHER" cache-config --release "$work/release" --install "$install" > /dev/null
}

# Waits until no launcher of the installation holds its instance lock.
wait_for_launcher_exit() {
    [[ -e "$lock_file" ]] || return 0
    flock -w 60 "$lock_file" true
}

# The app loader's start time (ns since 1970) from its record.
loader_started_ns() {
    sed -n 's/.*"started_at_unix_ns"[[:space:]]*:[[:space:]]*\([0-9]*\).*/\1/p' "$work/record.json"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
