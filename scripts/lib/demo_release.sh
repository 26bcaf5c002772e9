# Staging the demonstration's components (sourced by scripts/demo.sh and bench/e2e/*).
# Needs the variables of <build>/tools/demo/build.env and DEMO_SOURCES (tools/demo).

# stage_launcher DIR IMAGES: the launcher's folder: the program, the patch library (under its
# own file name: "libexpapply.so" or "expapply.dll") and the window's icon and background.
stage_launcher() {
    local dir=$1 images=$2
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$LAUNCHER_EXE" "$dir/launcher.exe"
    cp "$EXPAPPLY_LIBRARY" "$dir/"
    cp "$images/Launcher_bg.bmp" "$images/favicon.ico" "$dir/"
}

# stage_loader DIR VERSION: the app loader "ROviv.exe" with its descriptor and version.
stage_loader() {
    local dir=$1 version=$2
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$APP_LOADER_EXE" "$dir/ROviv.exe"
    cp -R "$DEMO_SOURCES/loader/META-INF" "$dir/"
    printf '%s\n' "$version" > "$dir/version.txt"
}

# stage_game DIR VERSION PACK_MIB [second]: the game package; "second" adds the changes of
# the second version (tools/demo/game/update, less the files its .removed lists).
stage_game() {
    local dir=$1 version=$2 pack_mib=$3 second=${4:-}
    rm -rf "$dir"
    mkdir -p "$dir/data"
    cp -R "$DEMO_SOURCES/game/base/." "$dir/"
    if [[ "$second" == second ]]; then
        cp -R "$DEMO_SOURCES/game/update/." "$dir/"
        while IFS= read -r removed; do
            [[ -n "$removed" ]] && rm -f "$dir/$removed"
        done < "$DEMO_SOURCES/game/update/.removed"
        rm -f "$dir/.removed"
    fi
    printf '%s\n' "$version" > "$dir/version.txt"
    "$DEMO_CONTENT" pack "$dir/data/assets.pak" "$version" "$pack_mib"
}
