#!/usr/bin/env bash
# What a newcomer meets on a fresh Debian 12 machine: a minimal root
# (debootstrap --variant=minbase, plus git, make and ca-certificates; empty apt
# lists; root, no sudo) gets a clone of the checked-out commit and runs, with a
# clean environment and no standard input, the README's commands:
#   make run (under xvfb-run, timed until the main window is on the screen:
#   at most DALMORA_FRESH_WINDOW_LIMIT seconds, default 300; it must install
#   nothing that only the tests use and build no test), then make demo with
#   only what make run installed (under xvfb-run until the window and the
#   simulator are up: it must install nothing more and build no test), then
#   make test, then make package. None may leave a service enabled, nor a
#   process running or listening on a port. DALMORA_FRESH_ONLY=run stops
#   after make run and make demo.
# The built .deb is then installed with apt-get into a second fresh root,
# `dalmora --version` and `dalmora-cli --version` run from there, and the
# package is purged again (with what it pulled in); the package list and the
# file list must be as before.
#
# The minimal root is built once and cached (DALMORA_FRESH_CACHE, default
# /var/cache/dalmora-fresh; rebuilt when this machine's apt sources change).
# Every run starts from it afresh through an overlay and throws its changes
# away at the end. The mirror and the apt sources of the root are this
# machine's own (/etc/apt/sources.list.d/*.sources, /etc/apt/sources.list).
#
# Isolation: private mount and PID namespaces, a fresh /proc, /sys read-only,
# a minimal /dev with private pseudo-terminals, tmpfs on /dev/shm, /tmp and
# /run. Nothing stays mounted or running when the script ends: every mount
# lives in the private namespace, which dies with its first process.
#
# Needs root. Exits 0 when everything passed, 1 on any failure; prints
# "skipped: ..." and exits 0 only when Debian's archive cannot be reached.
# Usage: scripts/check-fresh-machine.sh
set -euo pipefail

suite=bookworm
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self="$here/$(basename "${BASH_SOURCE[0]}")"
cache=${DALMORA_FRESH_CACHE:-/var/cache/dalmora-fresh}
newcomer_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

die() {
    echo "check-fresh-machine: $*" >&2
    exit 1
}
stamp() { printf '[%s] %s\n' "$(date -u +%H:%M:%S)" "$*"; }

# ------------------------------------------------------------ apt settings
# The stanzas of this machine's deb822 sources that serve $suite*, verbatim.
deb822_sources() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$f" ]] || continue
        awk -v suite="$suite" '
            function flush() {
                if (n && types ~ /(^| )deb( |$)/ && tolower(enabled) != "no" &&
                    (" " suites) ~ (" " suite "(-[a-z]+)?( |$)"))
                    { for (i = 1; i <= n; i++) print line[i]; print "" }
                n = 0; types = ""; suites = ""; enabled = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            {
                line[++n] = $0
                if (match($0, /^[A-Za-z-]+:/)) {
                    key = tolower(substr($0, 1, RLENGTH - 1))
                    val = substr($0, RLENGTH + 1)
                    gsub(/^[ \t]+|[ \t]+$/, "", val)
                    if (key == "types") types = val
                    else if (key == "suites") suites = val
                    else if (key == "enabled") enabled = val
                }
            }
            END { flush() }' "$f"
    done
}
# The one-line sources of this machine that serve $suite*, verbatim.
oneline_sources() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f "$f" ]] || continue
        awk -v suite="$suite" '
            $1 != "deb" { next }
            { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/ && i < NF) i++; i++ } }
            $(i + 1) ~ ("^" suite "(-[a-z]+)?$") { print }' "$f"
    done
}
# The archive of the main suite: the first URI serving exactly $suite.
main_mirror() {
    {
        deb822_sources | awk -v suite="$suite" '
            /^[ \t]*$/ { if (uri != "" && (" " suites " ") ~ (" " suite " ")) { print uri; exit } uri = ""; suites = ""; next }
            tolower($1) == "uris:" { uri = $2 }
            tolower($1) == "suites:" { $1 = ""; suites = $0 }'
        oneline_sources | awk -v suite="$suite" '
            { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/ && i < NF) i++; i++ } }
            $(i + 1) == suite { print $i; exit }'
    } | head -n 1
}
# The few settings of this machine's apt that the root needs to reach the
# same archive the same way (proxies, the checks of dates in Release files).
apt_settings() {
    apt-config dump | grep -E '^Acquire::(https?::Proxy|Check-Valid-Until|Check-Date) ' || true
}

# ------------------------------------------------------------ outer part
# Runs in the calling namespaces: the checks, the lock, the work folder and
# its removal, then the inner part in private namespaces.
outer() {
    [[ $(id -u) -eq 0 ]] || die "needs root (debootstrap, mounts and namespaces)"
    repo=$(git -C "$here/.." rev-parse --show-toplevel)
    commit=$(git -C "$repo" rev-parse HEAD)
    mirror=$(main_mirror)
    [[ -n "$mirror" ]] || die "this machine's apt sources name no archive for $suite"

    # Skip only when the archive cannot be reached.
    probe=$(mktemp)
    if ! timeout 60 /usr/lib/apt/apt-helper download-file "${mirror%/}/dists/$suite/InRelease" \
        "$probe" >/dev/null 2>&1; then
        rm -f "$probe"
        echo "skipped: Debian's archive ($mirror) cannot be reached from this machine"
        exit 0
    fi
    rm -f "$probe"

    command -v debootstrap >/dev/null 2>&1 || "$here/install-deps.sh" debootstrap
    for tool in debootstrap unshare chroot flock mknod; do
        command -v "$tool" >/dev/null 2>&1 || die "$tool is not installed"
    done

    mkdir -p "$cache"
    exec 9>"$cache/lock"
    if ! flock -n 9; then
        stamp "waiting for another fresh-machine check to finish"
        flock 9
    fi
    # Work folders of runs that were killed: their mounts died with them.
    rm -rf "$cache"/run.*
    run=$(mktemp -d "$cache/run.XXXXXX")
    child=
    # shellcheck disable=SC2317 # called through the traps
    cleanup() {
        local status=$?
        trap - EXIT INT TERM
        if [[ -n "$child" ]]; then
            kill -KILL "$child" 2>/dev/null || true
            wait "$child" 2>/dev/null || true
        fi
        rm -rf "$run"
        if grep -qF "$cache/" /proc/self/mountinfo; then
            echo "check-fresh-machine: mounts are left under $cache:" >&2
            grep -F "$cache/" /proc/self/mountinfo >&2
            status=1
        fi
        exit "$status"
    }
    trap cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    if [[ -n $(git -C "$repo" status --porcelain --untracked-files=no) ]]; then
        stamp "note: uncommitted changes of $repo are not part of the check"
    fi
    stamp "checking commit $commit on a fresh Debian $suite (mirror $mirror)"
    export DALMORA_FRESH_REPO=$repo DALMORA_FRESH_COMMIT=$commit DALMORA_FRESH_MIRROR=$mirror
    export DALMORA_FRESH_RUN=$run DALMORA_FRESH_CACHE=$cache
    # The first process of the new PID namespace is the inner part; when it
    # ends, the kernel ends every process left in the namespace and the
    # namespace's mounts go with it. --kill-child ends it if we are killed.
    status=0
    unshare --mount --pid --fork --kill-child --propagation private \
        /bin/bash "$self" --inner 9>&- &
    child=$!
    wait "$child" || status=$?
    child=
    exit "$status"
}

# ------------------------------------------------------------ inner part
# PID 1 of a private PID namespace, in a private mount namespace.
inner() {
    repo=$DALMORA_FRESH_REPO
    commit=$DALMORA_FRESH_COMMIT
    mirror=$DALMORA_FRESH_MIRROR
    run=$DALMORA_FRESH_RUN
    cache=$DALMORA_FRESH_CACHE
    base="$cache/base"
    # Paths compare byte by byte here and in the roots (sort there runs in C.UTF-8).
    export LC_ALL=C
    mount --make-rprivate /
    mount -t proc -o nosuid,nodev,noexec proc /proc

    timings=()
    failures=()
    fail() {
        failures+=("$*")
        stamp "FAILED: $*"
    }
    # timed LABEL COMMAND...: runs COMMAND and records its time under LABEL.
    timed() {
        local label=$1 start=$SECONDS status=0
        shift
        stamp "== $label"
        "$@" || status=$?
        timings+=("$(printf '%-44s %5d s' "$label" $((SECONDS - start)))")
        return "$status"
    }

    # The minimal root, built once per set of apt sources.
    root_sources=$(deb822_sources)
    root_sources_list=$(oneline_sources)
    root_apt_conf=$(apt_settings)
    key=$(printf '%s\n' "v1 $suite minbase git,make,ca-certificates $mirror" "$root_sources" \
        "$root_sources_list" "$root_apt_conf" | sha256sum | cut -d' ' -f1)
    # shellcheck disable=SC2317 # called through timed
    bootstrap() {
        local tmp="$cache/base.new"
        rm -rf "$tmp" "$base"
        debootstrap --variant=minbase --include=git,make,ca-certificates "$suite" "$tmp" "$mirror" ||
            return 1
        # The apt sources of this machine, empty package lists, no cached packages.
        rm -f "$tmp/etc/apt/sources.list" "$tmp"/etc/apt/sources.list.d/*
        [[ -n "$root_sources" ]] && printf '%s\n' "$root_sources" >"$tmp/etc/apt/sources.list.d/debian.sources"
        [[ -n "$root_sources_list" ]] && printf '%s\n' "$root_sources_list" >"$tmp/etc/apt/sources.list"
        [[ -n "$root_apt_conf" ]] && printf '%s\n' "$root_apt_conf" >"$tmp/etc/apt/apt.conf.d/50host-access"
        find "$tmp/var/lib/apt/lists" -mindepth 1 -maxdepth 1 ! -name partial -exec rm -rf {} +
        find "$tmp/var/cache/apt" -type f -delete
        echo "$key" >"$tmp/.dalmora-fresh-key"
        mv "$tmp" "$base"
    }
    if [[ ! -f "$base/.dalmora-fresh-key" || $(cat "$base/.dalmora-fresh-key") != "$key" ]]; then
        timed "debootstrap of the minimal root (cached)" bootstrap || {
            echo "check-fresh-machine: debootstrap failed" >&2
            exit 1
        }
    fi

    # fresh_root NAME: a throw-away root over the cached one, at $run/NAME/root,
    # with its own /proc, /sys, /dev, /dev/pts, /dev/shm, /tmp and /run.
    fresh_root() {
        local d="$run/$1" r="$run/$1/root"
        mkdir -p "$d/upper" "$d/work" "$r"
        if ! mount -t overlay overlay -o "lowerdir=$base,upperdir=$d/upper,workdir=$d/work" "$r" 2>/dev/null; then
            stamp "no overlay file system here: copying the root"
            cp -a --reflink=auto "$base/." "$r/"
        fi
        mount -t proc -o nosuid,nodev,noexec proc "$r/proc"
        mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$r/sys"
        mount -t tmpfs -o mode=755,nosuid,size=1m dev "$r/dev"
        local node
        for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
            IFS=: read -r name major minor <<<"$node"
            mknod -m 666 "$r/dev/$name" c "$major" "$minor"
        done
        ln -s /proc/self/fd "$r/dev/fd"
        ln -s /proc/self/fd/0 "$r/dev/stdin"
        ln -s /proc/self/fd/1 "$r/dev/stdout"
        ln -s /proc/self/fd/2 "$r/dev/stderr"
        mkdir -m 755 "$r/dev/pts"
        mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5,nosuid,noexec devpts "$r/dev/pts"
        ln -s pts/ptmx "$r/dev/ptmx"
        mkdir -m 1777 "$r/dev/shm"
        mount -t tmpfs -o mode=1777,nosuid,nodev shm "$r/dev/shm"
        mount -t tmpfs -o mode=1777,nosuid,nodev tmp "$r/tmp"
        mount -t tmpfs -o mode=755,nosuid,nodev run "$r/run"
        # The lock folder of serial ports (/var/lock), which a booted Debian
        # mounts at /run/lock for everyone, sticky.
        mkdir -m 1777 "$r/run/lock"
        rm -f "$r/etc/resolv.conf"
        cat /etc/resolv.conf >"$r/etc/resolv.conf"
    }
    # newcomer ROOT COMMAND: COMMAND in ROOT as a newcomer's shell runs it: as
    # root, a clean environment, no standard input, from the clone.
    newcomer() {
        chroot "$1" /usr/bin/env -i HOME=/root PATH="$newcomer_path" LANG=C.UTF-8 \
            /bin/bash -c "cd /root/dalmora 2>/dev/null || cd /root; $2" </dev/null
    }

    # The services enabled in ROOT: the links in systemd's *.wants and
    # *.requires folders (a minimal root has no systemctl).
    enabled_units() {
        find "$1/etc/systemd/system" "$1/lib/systemd/system" -mindepth 2 -maxdepth 2 -type l \
            \( -path '*.wants/*' -o -path '*.requires/*' \) -printf '%h/%f\n' 2>/dev/null |
            sed "s|^$1||" | sort
    }
    # check_quiet ROOT UNITS-BEFORE STEP: STEP left no service enabled that was
    # not before, and no process running, let alone one that listens (every
    # process of this PID namespace is the check's own: any other was left
    # behind by the set-up or the suite).
    check_quiet() {
        local root=$1 before=$2 step=$3 added pid listening=() left=()
        added=$(comm -13 <(printf '%s\n' "$before") <(enabled_units "$root"))
        [[ -z "$added" ]] || fail "$step enabled services: $(echo $added)"
        local inodes
        inodes=$(awk 'NR > 1 && $4 == "0A" { print $10 }' /proc/net/tcp /proc/net/tcp6 2>/dev/null | sort -u)
        for pid in $(ls /proc | grep -E '^[0-9]+$'); do
            [[ $pid == 1 || $pid == "$$" || $pid == "$BASHPID" ]] && continue
            [[ -r /proc/$pid/cmdline ]] || continue
            local cmd
            cmd=$(tr '\0' ' ' </proc/$pid/cmdline 2>/dev/null) || continue
            [[ -n "$cmd" ]] || continue
            # The check's own commands (this script, its subshells and pipes).
            [[ $(readlink /proc/$pid/root 2>/dev/null) == "$root" ]] || continue
            left+=("$pid $cmd")
            local fd
            for fd in /proc/$pid/fd/*; do
                local link
                link=$(readlink "$fd" 2>/dev/null) || continue
                [[ $link == socket:\[*\] ]] || continue
                link=${link#socket:[}
                grep -qx "${link%]}" <<<"$inodes" && listening+=("$pid $cmd")
            done
        done
        if ((${#listening[@]})); then
            printf '   %s\n' "${listening[@]}"
            fail "$step left a process listening on a port"
        fi
        if ((${#left[@]})); then
            printf '   %s\n' "${left[@]}"
            fail "$step left processes running"
        fi
        stamp "$step: no service enabled, nothing left running or listening"
    }
    # Inside the build root: make run under xvfb-run, until the main window is
    # on the screen; prints "window up after N s", closes the window and waits
    # for make to end.
    wait_for_window() {
        local start=$SECONDS pid found=0
        rm -f /tmp/make-run.log
        # A process group of its own, ended whole when the window does not come up.
        setsid xvfb-run -n 77 -f /tmp/xauth -s '-screen 0 1280x1024x24 -nolisten tcp' make run >/tmp/make-run.log 2>&1 &
        pid=$!
        while kill -0 "$pid" 2>/dev/null && ((SECONDS - start < 1800)); do
            if DISPLAY=:77 XAUTHORITY=/tmp/xauth xdotool search --onlyvisible --name '中央控制系统' >/dev/null 2>&1; then
                found=1
                echo "window up after $((SECONDS - start)) s"
                break
            fi
            sleep 1
        done
        pkill -x dalmora 2>/dev/null || true
        # Not up in time: the build or the window would hold the wait forever.
        ((found)) || kill -TERM -- -"$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        if ((!found)); then
            tail -n 40 /tmp/make-run.log
            return 1
        fi
        grep -E '^(Installing missing packages|Disabling)' /tmp/make-run.log || true
    }

    # Inside the build root: make demo under xvfb-run, until the main window
    # is on the screen and the simulator serves; prints "demo up after N s",
    # closes the window (which ends the demo and its simulator) and waits for
    # make to end.
    wait_for_demo() {
        local start=$SECONDS pid found=0
        # The PIDs of the processes called $1 (without procps).
        pids_of() {
            local p
            for p in /proc/[0-9]*; do
                [[ $(cat "$p/comm" 2>/dev/null) == "$1" ]] && echo "${p#/proc/}"
            done
            return 0
        }
        rm -f /tmp/make-demo.log
        setsid xvfb-run -n 78 -f /tmp/xauth-demo -s '-screen 0 1280x1024x24 -nolisten tcp' make demo >/tmp/make-demo.log 2>&1 &
        pid=$!
        while kill -0 "$pid" 2>/dev/null && ((SECONDS - start < 1800)); do
            if DISPLAY=:78 XAUTHORITY=/tmp/xauth-demo xdotool search --onlyvisible --name '中央控制系统' >/dev/null 2>&1 &&
                [[ -n $(pids_of dalmora-sim) ]]; then
                found=1
                echo "demo up after $((SECONDS - start)) s"
                break
            fi
            sleep 1
        done
        # shellcheck disable=SC2046 # one PID a word
        kill $(pids_of dalmora) 2>/dev/null || true
        ((found)) || kill -TERM -- -"$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        if ((!found)); then
            tail -n 40 /tmp/make-demo.log
            return 1
        fi
        grep -E '^(Installing missing packages|Demo: )' /tmp/make-demo.log || true
    }

    # The times and the verdict; ends the inner part.
    report() {
        echo
        echo "== fresh Debian $suite, commit ${commit:0:12}: times"
        printf '   %s\n' "${timings[@]}"
        if ((${#failures[@]})); then
            echo "== FAILED:"
            printf '   %s\n' "${failures[@]}"
            exit 1
        fi
        echo "== passed"
        exit 0
    }

    # ---- the newcomer's clone: make run, make test, make package
    fresh_root build
    b="$run/build/root"
    git clone -q --no-hardlinks --no-checkout "$repo" "$b/root/dalmora"
    git -C "$b/root/dalmora" checkout -q --detach "$commit"

    # The newcomer's desktop: an X server (and xdotool to see the window come
    # up). Installed before anything is measured; its packages are not counted.
    timed "a display for the window (xvfb, not counted)" newcomer "$b" \
        "export DEBIAN_FRONTEND=noninteractive; apt-get update -qq && apt-get install -y -qq --no-install-recommends xvfb xauth xdotool >/dev/null" ||
        fail "installing xvfb for the window"
    count_packages() { newcomer "$b" "dpkg-query -W -f='\${Status}\n' | grep -c 'install ok installed'"; }
    packages_start=$(count_packages)
    units_start=$(enabled_units "$b")

    # make run, timed from the command to the main window on the screen.
    window_limit=${DALMORA_FRESH_WINDOW_LIMIT:-300}
    stamp "== make run (set-up, build of the programs, the window up)"
    if window=$(newcomer "$b" "$(declare -f wait_for_window); wait_for_window" 2>&1); then
        stamp "$window"
    else
        sed 's/^/   /' <<<"$window" | tail -n 40
        fail "make run did not bring the window up"
    fi
    seconds=$(sed -n 's/^window up after \([0-9]*\) s$/\1/p' <<<"$window" | tail -n 1)
    timings+=("$(printf '%-44s %5s s' "make run: the window up" "${seconds:-?}")")
    if [[ -n "$seconds" ]] && ((seconds > window_limit)); then
        fail "make run took ${seconds} s to the window, more than ${window_limit} s"
    fi
    packages_run=$(count_packages)
    stamp "make run installed $((packages_run - packages_start)) packages"
    # Nothing that only the tests, the benchmarks or the package checks use.
    test_only=$(newcomer "$b" "dpkg-query -W -f='\${Package} \${Status}\n' libgtest-dev libgmock-dev \
        libbenchmark-dev lintian appstream ser2net openbox zsh qt6-serialport-dev desktop-file-utils \
        2>/dev/null | awk '/install ok installed/ { print \$1 }'" || true)
    [[ -z "$test_only" ]] || fail "make run installed what only the tests use: $(echo $test_only)"
    [[ ! -e "$b/root/dalmora/build/tests" && ! -e "$b/root/dalmora/build/bench" ]] ||
        fail "make run built the tests or the benchmarks"
    check_quiet "$b" "$units_start" "make run"

    # make demo with only what make run installed: the simulator and the
    # window, nothing more to install, no suite built.
    stamp "== make demo (after make run: the window and the simulator up)"
    if demo=$(newcomer "$b" "$(declare -f wait_for_demo); wait_for_demo" 2>&1); then
        stamp "$demo"
    else
        sed 's/^/   /' <<<"$demo" | tail -n 40
        fail "make demo did not bring the window and the simulator up"
    fi
    seconds=$(sed -n 's/^demo up after \([0-9]*\) s$/\1/p' <<<"$demo" | tail -n 1)
    timings+=("$(printf '%-44s %5s s' "make demo: the window up" "${seconds:-?}")")
    packages_demo=$(count_packages)
    ((packages_demo == packages_run)) ||
        fail "make demo installed $((packages_demo - packages_run)) packages that make run had not"
    [[ ! -e "$b/root/dalmora/build/tests" && ! -e "$b/root/dalmora/build/bench" ]] ||
        fail "make demo built the tests or the benchmarks"
    check_quiet "$b" "$units_start" "make demo"
    # DALMORA_FRESH_ONLY=run: make run and make demo alone.
    [[ "${DALMORA_FRESH_ONLY:-}" == run ]] && report

    timed "make test (set-up, build, whole suite)" newcomer "$b" "make test" ||
        fail "make test"
    packages_test=$(count_packages)
    stamp "make test installed $((packages_test - packages_run)) packages more"
    check_quiet "$b" "$units_start" "make test"
    timed "make package" newcomer "$b" "make package" || fail "make package"

    debs=("$b"/root/dalmora/build/packages/dalmora_*.deb)
    if [[ ! -f "${debs[0]}" ]]; then
        fail "make package made no build/packages/dalmora_*.deb"
    else
        # ---- the package on a second fresh root: install, run, purge
        fresh_root install
        i="$run/install/root"
        mkdir -p "$i/tmp/pkg"
        cp "${debs[0]}" "$i/tmp/pkg/"
        deb="/tmp/pkg/$(basename "${debs[0]}")"
        # The upstream version, which the programs print: 1.0.0 of 1.0.0-1.
        version=$(basename "$deb" | cut -d_ -f2)
        version=${version%-*}
        # The packages (name and state; apt may upgrade an installed one to meet a
        # dependency) and every file but the state of apt and dpkg, caches, logs
        # and the memory file systems (other mounts: -xdev).
        packages="dpkg-query -W -f='\${Package} \${Status}\n' | sort"
        files="find / -xdev \\( -path /var/cache -o -path /var/log -o -path /var/lib/apt \\
                -o -path /var/lib/dpkg \\) -prune -o -print | sort"
        apt_noninteractive="export DEBIAN_FRONTEND=noninteractive;"
        # appstreamcli, to validate the installed metainfo as a software centre
        # reads it; installed before the package lists are taken.
        timed "apt-get update on the second root" newcomer "$i" \
            "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends appstream >/dev/null" ||
            fail "apt-get update"
        newcomer "$i" "$packages" >"$run/packages-before.txt"
        newcomer "$i" "$files" >"$run/files-before.txt"
        timed "apt-get install ./$(basename "$deb")" newcomer "$i" \
            "$apt_noninteractive apt-get install -y -q --no-install-recommends $deb" || fail "apt-get install of the package"
        newcomer "$i" "dpkg-query -L dalmora" >"$run/owned.txt" || fail "dalmora is not installed"
        for program in dalmora dalmora-cli; do
            if out=$(newcomer "$i" "$program --version" 2>&1); then
                stamp "$program --version: $out"
                [[ "$out" == *"$version"* ]] || fail "$program --version printed no version: $out"
            else
                fail "$program --version from the installed package: $out"
            fi
        done
        metainfo=/usr/share/metainfo/invalid.dalmora.dalmora.metainfo.xml
        if out=$(newcomer "$i" "appstreamcli validate --pedantic --no-net $metainfo" 2>&1); then
            stamp "the installed metainfo validates: $(tail -n 1 <<<"$out")"
        else
            printf '   %s\n' "$out"
            fail "appstreamcli rejects the installed $metainfo"
        fi
        depends=$(newcomer "$i" "dpkg-query -W -f='\${Depends}' dalmora")
        [[ "$depends" == *"fonts-wqy-microhei | fonts-noto-cjk"* ]] || fail "the package does not depend on a CJK font"
        newcomer "$i" "dpkg-query -W -f='\${Status}' fonts-wqy-microhei 2>/dev/null | grep -q 'install ok installed' || dpkg-query -W -f='\${Status}' fonts-noto-cjk 2>/dev/null | grep -q 'install ok installed'" ||
            fail "installing the package brought no CJK font"
        timed "apt-get purge dalmora, autoremove" newcomer "$i" \
            "$apt_noninteractive apt-get purge -y -q dalmora && apt-get autoremove --purge -y -q" ||
            fail "apt-get purge of the package"
        newcomer "$i" "$packages" >"$run/packages-after.txt"
        newcomer "$i" "$files" >"$run/files-after.txt"
        if ! diff -u "$run/packages-before.txt" "$run/packages-after.txt"; then
            fail "installing and purging the package changed the set of installed packages"
        fi
        # Files that were not there before: any of the package's own, or any
        # that names it, is a failure; the rest come from Debian's own packages
        # pulled in and purged with it (such as systemd's /etc/machine-id), and
        # are listed.
        comm -13 "$run/files-before.txt" "$run/files-after.txt" >"$run/new-files.txt"
        comm -23 "$run/files-before.txt" "$run/files-after.txt" >"$run/gone-files.txt"
        ours=$( (sort -u "$run/owned.txt" | comm -12 - "$run/new-files.txt"; grep -i dalmora "$run/new-files.txt" || true) |
            sort -u)
        if [[ -n "$ours" ]]; then
            printf '   %s\n' "$ours"
            fail "the purged package left files of its own behind"
        fi
        if [[ -s "$run/new-files.txt" ]]; then
            stamp "left behind by Debian's packages that came and went with it (not ours):"
            sed 's/^/   /' "$run/new-files.txt"
        fi
        if [[ -s "$run/gone-files.txt" ]]; then
            sed 's/^/   /' "$run/gone-files.txt"
            fail "installing and purging the package removed files that were there before"
        fi
    fi

    report
}

# The whole file is read before anything runs, so that a change to it (a
# checkout during a run) cannot change a run under way.
if [[ "${1:-}" == --inner ]]; then
    inner
else
    outer "$@"
fi
exit
