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
# The first screen (the first FIRST_SCREEN lines) holds what a newcomer
# starts with: what the tool is, `make run` and `make demo` in a shell
# block, a download against dalmora-sim in a block that runs, the pictures
# of both languages, and the note on the README's order. `make demo` (and
# `make run`) install only the run set and configure no suite, as the README
# says (read from `make -n`). No block has a `sudo`, which a bare root has
# not. Every link to a heading of the README leads to one. The programs'
# build paths it names are built there.
#
# The figures it gives are kept true: the troubleshooting rows of exit 5 and
# of a busy port are what dalmora-cli says against a silent simulator (with
# its default timeout, the one the row names), the fresh-machine check's
# time limit is the one that script applies, and no package count is given
# (no test could keep it).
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

# ---- the first screen
first_screen=50
# first_block PATTERN [run]: the first block starting within the first
# screen with a line matching PATTERN (an extended regular expression),
# only among the blocks that run with "run"; empty when none.
first_block() {
    local pattern=$1 only_run=${2:-} block
    for block in "${block_files[@]}"; do
        (($(cat "${block%.sh}.line") <= first_screen)) || continue
        [[ -n "$only_run" && -f "${block%.sh}.skip" ]] && continue
        grep -qE "$pattern" "$block" && { echo "$block"; return; }
    done
}
for command in 'make run' 'make demo'; do
    [[ -n $(first_block "^[[:space:]]*$command([[:space:]]|\$)") ]] ||
        { echo "FAIL: no block within the first $first_screen lines of README.md shows '$command'"; fail=1; }
done
[[ -n $(first_block '^[[:space:]]*dalmora-cli download .*--port' run) ]] ||
    { echo "FAIL: no block that runs within the first $first_screen lines of README.md downloads to dalmora-sim"; fail=1; }
head -n "$first_screen" "$readme" | grep -qF 'dalmora-sim --link' ||
    { echo "FAIL: the first $first_screen lines of README.md do not start dalmora-sim"; fail=1; }
for picture in docs/screenshot-zh.png docs/screenshot-en.png; do
    if ! head -n "$first_screen" "$readme" | grep -qF "]($picture)"; then
        echo "FAIL: the first $first_screen lines of README.md do not show $picture"
        fail=1
    elif [[ ! -s "$source_dir/$picture" ]]; then
        echo "FAIL: README.md shows $picture, which is not there"
        fail=1
    fi
done
head -n "$first_screen" "$readme" | grep -qF 'This README follows the order' ||
    { echo "FAIL: the first $first_screen lines of README.md do not say in which order it goes"; fail=1; }
head -n "$first_screen" "$readme" | grep -qE '^## Troubleshooting|\(#troubleshooting\)' ||
    { echo "FAIL: the first $first_screen lines of README.md do not lead to the troubleshooting"; fail=1; }

echo "first screen (lines 1 to $first_screen) checked"

# ---- make demo and make run: the run set only, no suite (as make prints them)
for target in run demo 'demo NETWORK=1'; do
    # shellcheck disable=SC2086 # the target's words
    plan=$(make -n -C "$source_dir" $target BUILD="$scratch/no-build" 2>&1)
    sets=$(grep -oE 'install-deps\.sh( --for [a-z]+)?( [a-z0-9][^ ;&|]*)*' <<<"$plan" | sort -u)
    allowed="install-deps.sh --for run"
    [[ "$target" == *NETWORK=1 ]] && allowed+=$'\n''install-deps.sh --for none ser2net'
    if [[ -z "$sets" ]] || [[ -n $(comm -23 <(sort -u <<<"$sets") <(sort -u <<<"$allowed")) ]]; then
        echo "FAIL: make $target installs more than the run set:"
        sed 's/^/    /' <<<"$sets"
        fail=1
    fi
    if grep -qE 'DALMORA_BUILD_(TESTS|BENCH)=ON' <<<"$plan"; then
        echo "FAIL: make $target configures the suites or the benchmarks"
        fail=1
    fi
done

# ---- no sudo in a block: a bare root, the newcomer of a fresh Debian, has none
for block in "${block_files[@]}"; do
    if sed 's/#.*//' "$block" | grep -qE '(^|[;&|(]|then|do)[[:space:]]*sudo([[:space:]]|$)'; then
        echo "FAIL: a block runs sudo, which a bare root has not (README.md line $(cat "${block%.sh}.line"))"
        fail=1
    fi
done

# ---- every link to a heading leads to one (GitHub's anchors: lower case,
# no punctuation, a hyphen for each space)
anchors=$(grep -E '^#{1,6} ' "$readme" | sed -E 's/^#+ +//' | LC_ALL=C tr '[:upper:]' '[:lower:]' |
    LC_ALL=C sed -E 's/[^a-z0-9 _-]//g; s/ /-/g')
while read -r link; do
    grep -qxF "$link" <<<"$anchors" || { echo "FAIL: README.md links to #$link, which no heading is"; fail=1; }
done < <(grep -oE '\]\(#[^)]+\)' "$readme" | sed -E 's/^\]\(#//; s/\)$//' | sort -u)

# ---- the build paths of the programs that it names are built there
while read -r path; do
    [[ -x "$build/${path#build/}" ]] || { echo "FAIL: README.md names $path, which the build does not make"; fail=1; }
done < <(grep -oE '\bbuild/(app|tools)/[a-z/-]*dalmora[a-z-]*\b' "$readme" | sort -u)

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
# The profiles are made once and copied into each run's folder.
made_profiles="$scratch/profiles"
prepare() {
    local dir=$1
    shift
    mkdir -p "$dir/home/.config" "$dir/work"
    if [[ ! -d "$made_profiles" ]]; then
        for p in "${profiles[@]}"; do
            make_profile "$made_profiles.new/$p" "${open_code[$p]}" || return 1
        done
        mv "$made_profiles.new" "$made_profiles"
    fi
    cp -R "$made_profiles/." "$dir/work/" || return 1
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
elif ! grep -qF "apt install ./build/packages/$deb" "$readme"; then
    echo "FAIL: README.md does not install ./build/packages/$deb, the package that make package builds"
    fail=1
fi

# ---- the troubleshooting rows of exit 5 and of a busy port, as dalmora-cli
# says them: one command holds the port of a simulator that answers nothing
# until its default timeout ends it, and a second one finds the port busy.
# The first cell of each row: the quoted texts, and the exit code.
first_cell() { grep -E "^\\| $1" "$readme" | head -n 1 | cut -d'|' -f2; }
cell5=$(first_cell 'Exit 5:')
cell_busy=$(first_cell '"[^"]* is busy')
dir="$scratch/trouble"
mkdir -p "$dir/work"
if [[ -z "$cell5" || -z "$cell_busy" ]]; then
    echo "FAIL: README.md has no troubleshooting row for exit 5 or for a busy port"
    fail=1
elif ! prepare "$dir" --silent; then
    echo "FAIL: could not prepare the silent controller of the troubleshooting"
    fail=1
    stop_sim
else
    (cd "$dir/work" && exec "$cli" --lang en set delay 5 --port ttyUSB0) >"$dir/held.out" 2>&1 &
    held=$!
    busy_out=
    busy_status=
    for _ in $(seq 30); do
        sleep 0.1
        busy_out=$(cd "$dir/work" && "$cli" --lang en set delay 5 --port ttyUSB0 --timeout 1 2>&1)
        busy_status=$?
        ((busy_status == 4)) && break
    done
    wait "$held"
    held_status=$?
    stop_sim
    # check_cell CELL STATUS OUTPUT: the cell's exit code is STATUS and each of
    # its quoted texts is in OUTPUT (where it names a port and the program
    # that holds it, the words between them).
    check_cell() {
        local cell=$1 status=$2 output=$3 code quote
        code=$(grep -oiE 'exit [0-9]+' <<<"$cell" | head -n 1 | grep -oE '[0-9]+')
        if [[ "$code" != "$status" ]]; then
            echo "FAIL: README.md's troubleshooting row says exit ${code:-?}; dalmora-cli ended with $status:"
            printf '    %s\n' "$cell" "$output"
            fail=1
        fi
        while read -r quote; do
            quote=${quote#\"}
            quote=${quote%\"}
            if [[ "$quote" =~ ^/[^\ ]+(\ .*\ )[^\ ]+\ \(PID\ [0-9]+\)\.$ ]]; then
                quote=${BASH_REMATCH[1]}
            fi
            if [[ "$output" != *"$quote"* ]]; then
                echo "FAIL: README.md's troubleshooting quotes \"$quote\", which dalmora-cli does not say:"
                sed 's/^/    /' <<<"$output"
                fail=1
            fi
        done < <(grep -oE '"[^"]+"' <<<"$cell")
    }
    check_cell "$cell5" "$held_status" "$(cat "$dir/held.out")"
    check_cell "$cell_busy" "$busy_status" "$busy_out"
    echo "troubleshooting: exit $held_status and exit $busy_status, as dalmora-cli says them, checked"
fi

# ---- the fresh-machine check's time limit, as the README gives it
limit=$(sed -n 's/^.*DALMORA_FRESH_WINDOW_LIMIT:-\([0-9]*\)}.*$/\1/p' "$source_dir/scripts/check-fresh-machine.sh" | head -n 1)
said=$(grep -oE 'fails after [0-9]+ minutes' "$readme" | grep -oE '[0-9]+' | head -n 1)
if [[ -z "$limit" || -z "$said" || $((said * 60)) -ne "$limit" ]]; then
    echo "FAIL: README.md gives the fresh machine ${said:-no} minutes to the window; scripts/check-fresh-machine.sh gives ${limit:-no} seconds"
    fail=1
fi
# A package count would be out of date with the next point release.
if grep -nE '[0-9]+ packages' "$readme"; then
    echo "FAIL: README.md gives a package count, which no test keeps true"
    fail=1
fi

if ((fail)); then
    exit 1
fi
echo "README.md: $ran shell examples run ($loops loops also against a silent room), $skipped marked as not run"
