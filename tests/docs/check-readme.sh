#!/usr/bin/env bash
# The shell examples of README.md, typed as they stand, against dalmora-sim.
#
# Every ```sh block runs unless the line just before it is
#   <!-- not run: WHY -->
# (for the examples that need root, a real package install, a gateway on the
# network or a second terminal). Each runnable block runs with bash -e, as a
# script of its own, in a scratch folder with a scratch HOME and
# XDG_CONFIG_HOME, a clean environment and PATH leading to the built
# programs. Before it runs, the folder holds what the examples name: a
# simulator serving under the names ttyUSB0 and room12 in that folder (a bare
# port name is the device in /dev, else the file of that name in the current
# folder), the profiles room12.ini, a.ini, b.ini, c.ini and rooms/*.ini, and
# ~/.config/Dalmora.ini; a profile that the block itself makes with
# `profile init` is not there. The block must end with status 0.
#
# Every block with a loop over rooms runs a second time against a simulator
# that answers nothing: the loop must end with a non-zero status after the
# first room, so that a script calling it sees the failure.
#
# The package file that the README tells to install must be the one that
# the build makes.
#
# Usage: check-readme.sh SOURCE CLI SIM BUILD
# Exits 77 (skipped) where /dev has a ttyUSB0 or room12: the examples would
# reach that device instead of the simulator.
set -uo pipefail
source_dir=$(cd "$1" && pwd)
cli=$(realpath "$2")
sim=$(realpath "$3")
build=$(cd "$4" && pwd)
readme="$source_dir/README.md"
for name in ttyUSB0 room12; do
    if [[ -e /dev/$name ]]; then
        echo "/dev/$name exists: the examples would open it, not the simulator; skipped"
        exit 77
    fi
done
scratch=$(mktemp -d)
sim_pid=
stop_sim() {
    if [[ -n "$sim_pid" ]]; then
        kill -TERM "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
        sim_pid=
    fi
}
trap 'stop_sim; rm -rf "$scratch"' EXIT
fail=0

# The built programs under the names the examples use.
mkdir -p "$scratch/bin"
ln -s "$cli" "$scratch/bin/dalmora-cli"
ln -s "$sim" "$scratch/bin/dalmora-sim"

# The blocks: blocks/NN.sh, its README line in NN.line, and NN.skip with the
# reason where it is marked as not run.
blocks="$scratch/blocks"
mkdir -p "$blocks"
awk -v dir="$blocks" '
    /^<!-- not run: .*-->[[:space:]]*$/ {
        reason = $0
        sub(/^<!-- not run: */, "", reason)
        sub(/ *-->[[:space:]]*$/, "", reason)
        pending = 1
        next
    }
    !inside && /^```(sh|bash|shell)[[:space:]]*$/ {
        n++
        inside = 1
        base = sprintf("%s/%02d", dir, n)
        printf "" > (base ".sh")
        print NR > (base ".line")
        if (pending && reason != "")
            print reason > (base ".skip")
        pending = 0
        next
    }
    inside && /^```[[:space:]]*$/ { inside = 0; next }
    inside { print > (base ".sh"); next }
    NF { pending = 0 }
' "$readme"
mapfile -t block_files < <(find "$blocks" -name '*.sh' | sort)
if ((${#block_files[@]} == 0)); then
    echo "FAIL: no shell example found in README.md"
    exit 1
fi

# A profile with all four codes, Open being `open`, and the linkage settings.
make_profile() { # file open
    local file=$1 open=$2
    mkdir -p "$(dirname "$file")"
    "$cli" --quiet profile init "$file" >/dev/null &&
        "$cli" --quiet profile set "$file" Open "$open" &&
        "$cli" --quiet profile set "$file" Close '7E 01 0B' &&
        "$cli" --quiet profile set "$file" Video '7E 01 0C' &&
        "$cli" --quiet profile set "$file" Rgb '7E 01 0D' &&
        "$cli" --quiet profile set "$file" ScreenLink on
}
# The profiles the examples name, each with an Open code of its own, so that
# the simulator's log shows which rooms were sent.
profiles=(room12.ini a.ini b.ini c.ini rooms/a.ini rooms/b.ini rooms/c.ini)
declare -A open_code
for i in "${!profiles[@]}"; do
    open_code[${profiles[$i]}]=$(printf '7E 02 %02X' $((i + 0x20)))
done

# prepare DIR SIMOPTION...: the scratch folder of one run and its simulator.
prepare() {
    local dir=$1
    shift
    mkdir -p "$dir/home/.config" "$dir/work"
    for p in "${profiles[@]}"; do
        make_profile "$dir/work/$p" "${open_code[$p]}" || return 1
    done
    # The window's settings file as a download leaves it: GBK, CRLF lines.
    printf '[COM]\r\nCOM=ttyUSB0\r\nBaudRate=9600\r\nParity=无校验\r\n[Option]\r\nOpen=7E 01 0A\r\nClose=7E 01 0B\r\nVideo=7E 01 0C\r\nRgb=7E 01 0D\r\nBaudRate=9600\r\nParity=无校验\r\n' |
        iconv -f UTF-8 -t GBK >"$dir/home/.config/Dalmora.ini" || return 1
    (cd "$dir/work" && exec "$sim" --link ttyUSB0 "$@" >"$dir/sim.log" 2>&1) &
    sim_pid=$!
    for _ in $(seq 100); do
        [[ -L "$dir/work/ttyUSB0" ]] && break
        sleep 0.05
    done
    [[ -L "$dir/work/ttyUSB0" ]] || { echo "the simulator did not start:"; cat "$dir/sim.log"; return 1; }
    ln -s "$(readlink "$dir/work/ttyUSB0")" "$dir/work/room12"
}

# run_block BLOCK DIR: the block as a script in DIR/work; its status.
run_block() {
    local block=$1 dir=$2
    (cd "$dir/work" &&
        exec env -i HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" \
            PATH="$scratch/bin:/usr/bin:/bin" LANG=C.UTF-8 \
            timeout 120 bash -e "$block") >"$dir/out" 2>&1
}

# The README line and text of a block, for a report.
show_block() {
    local block=$1
    echo "  README.md line $(cat "${block%.sh}.line"):"
    sed 's/^/    | /' "$block"
}

ran=0
skipped=0
loops=0
for block in "${block_files[@]}"; do
    id=$(basename "$block" .sh)
    if [[ -f "$blocks/$id.skip" ]]; then
        echo "not run (README.md line $(cat "$blocks/$id.line")): $(cat "$blocks/$id.skip")"
        skipped=$((skipped + 1))
        continue
    fi
    dir="$scratch/run-$id"
    mkdir -p "$dir/work"
    # A profile that the block makes itself is not there before.
    made=$(grep -oE 'profile init +(--force +)?[^ ]+' "$block" | awk '{ print $NF }')
    if ! prepare "$dir"; then
        echo "FAIL: could not prepare the example"
        show_block "$block"
        fail=1
        stop_sim
        continue
    fi
    for f in $made; do rm -f "$dir/work/$f"; done
    run_block "$block" "$dir"
    status=$?
    stop_sim
    ran=$((ran + 1))
    if ((status != 0)); then
        echo "FAIL: the example ended with status $status"
        show_block "$block"
        sed 's/^/  output: /' "$dir/out"
        fail=1
        continue
    fi
    echo "ok (README.md line $(cat "$blocks/$id.line")): $(grep -cvE '^[[:space:]]*(#|$)' "$block") lines"

    # A loop over rooms, against a controller that never answers.
    grep -qE '^[[:space:]]*for [a-z_]+ in ' "$block" || continue
    loops=$((loops + 1))
    dir="$scratch/silent-$id"
    if ! prepare "$dir" --silent; then
        echo "FAIL: could not prepare the silent room"
        fail=1
        stop_sim
        continue
    fi
    run_block "$block" "$dir"
    status=$?
    stop_sim
    sent=0
    for p in "${profiles[@]}"; do
        grep -q "= Open code: ${open_code[$p]}\$" "$dir/sim.log" && sent=$((sent + 1))
    done
    if ((status == 0)); then
        echo "FAIL: the loop ended with status 0 although no room answered"
        show_block "$block"
        fail=1
    elif ((sent != 1)); then
        echo "FAIL: the loop sent $sent rooms to a controller that did not answer the first"
        show_block "$block"
        fail=1
    else
        echo "ok (README.md line $(cat "$blocks/$id.line")): against a silent room, status $status after the first room"
    fi
done

if ((ran == 0)); then
    echo "FAIL: no shell example of README.md is run"
    fail=1
fi
if ((loops == 0)); then
    echo "FAIL: README.md shows no loop over rooms"
    fail=1
fi

# The package file named in the README is the one the build makes.
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
release=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="dalmora_${version}-${release}_amd64.deb"
if [[ -z "$version" || -z "$release" ]]; then
    echo "FAIL: no package version in $build/CPackConfig.cmake"
    fail=1
elif ! grep -qF "sudo apt install ./build/packages/$deb" "$readme"; then
    echo "FAIL: README.md does not install ./build/packages/$deb, the package that make package builds"
    fail=1
fi

if ((fail)); then
    exit 1
fi
echo "README.md: $ran shell examples run ($loops loops also against a silent room), $skipped marked as not run"
