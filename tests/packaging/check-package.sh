#!/usr/bin/env bash
# Installs the build into a scratch folder with DESTDIR and a prefix, builds
# the .deb, unpacks it, and checks that the programs, the desktop file, the
# AppStream metainfo, the icons and the man pages are where a desktop and a
# software centre expect them, and that the package keeps Debian's rules:
# stripped programs built with Debian's hardening flags, man pages and
# changelog compressed with gzip -9n, a machine-readable copyright file
# carrying the project's licence, and no error and no hardening tag from
# lintian (-I -E --pedantic).
# Usage: check-package.sh BUILD SOURCE
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
expect() { # root path...
    local root=$1; shift
    for f in "$@"; do
        if [[ ! -e "$root/$f" ]]; then
            echo "missing: $root/$f"
            fail=1
        fi
    done
}
layout=(
    bin/dalmora bin/dalmora-cli bin/dalmora-sim
    share/applications/dalmora.desktop share/metainfo/invalid.dalmora.dalmora.metainfo.xml
    share/icons/hicolor/16x16/apps/dalmora.png share/icons/hicolor/32x32/apps/dalmora.png
    share/icons/hicolor/48x48/apps/dalmora.png share/icons/hicolor/64x64/apps/dalmora.png
    share/icons/hicolor/72x72/apps/dalmora.png share/icons/hicolor/scalable/apps/dalmora.svg
    share/man/man1/dalmora.1.gz share/man/man1/dalmora-cli.1.gz share/man/man1/dalmora-sim.1.gz
    share/man/zh_CN/man1/dalmora.1.gz share/man/zh_CN/man1/dalmora-cli.1.gz share/man/zh_CN/man1/dalmora-sim.1.gz
    share/doc/dalmora/copyright share/doc/dalmora/changelog.Debian.gz
    share/bash-completion/completions/dalmora-cli share/bash-completion/completions/dalmora-sim
    share/zsh/vendor-completions/_dalmora-cli
    share/ansible/collections/ansible_collections/dalmora/rooms/galaxy.yml
    share/ansible/collections/ansible_collections/dalmora/rooms/plugins/modules/apply.py
    share/ansible/collections/ansible_collections/dalmora/rooms/plugins/modules/profile.py
    share/ansible/collections/ansible_collections/dalmora/rooms/plugins/modules/ports_info.py
    share/ansible/collections/ansible_collections/dalmora/rooms/plugins/module_utils/dalmora_cli.py
    share/ansible/collections/ansible_collections/dalmora/rooms/LICENSE
    share/lintian/overrides/dalmora
)

# make install honours DESTDIR and the prefix.
DESTDIR="$scratch/stage" cmake --install "$build" --prefix /opt/dalmora >/dev/null
expect "$scratch/stage/opt/dalmora" "${layout[@]}"

# The package.
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >/dev/null)
deb=$(ls "$scratch"/pkg/*.deb)
dpkg-deb -x "$deb" "$scratch/root"
expect "$scratch/root/usr" "${layout[@]}"
for p in dalmora dalmora-cli dalmora-sim; do
    [[ -x "$scratch/root/usr/bin/$p" ]] || { echo "not executable: $p"; fail=1; }
done
desktop-file-validate "$scratch/root/usr/share/applications/dalmora.desktop" || fail=1
# Ansible finds the collection where the package puts it, and reads every
# module's documentation there.
if command -v ansible-doc >/dev/null; then
    listed=$(ANSIBLE_COLLECTIONS_PATH="$scratch/root/usr/share/ansible/collections" \
        ANSIBLE_HOME="$scratch/ansible-home" ansible-doc -t module -l dalmora.rooms 2>&1 | awk '{print $1}' | sort | xargs)
    [[ "$listed" == "dalmora.rooms.apply dalmora.rooms.ports_info dalmora.rooms.profile" ]] ||
        { echo "ansible-doc does not find the packaged collection's modules: $listed"; fail=1; }
fi
grep -q '^Keywords\[zh_CN\]=' "$scratch/root/usr/share/applications/dalmora.desktop" ||
    { echo "the desktop file has no Chinese keywords"; fail=1; }
# The metainfo passes AppStream's strictest validation and names the desktop
# file that the package installs, and the package's version as a release.
metainfo="$scratch/root/usr/share/metainfo/invalid.dalmora.dalmora.metainfo.xml"
if [[ -f "$metainfo" ]]; then
    appstreamcli validate --pedantic --no-net "$metainfo" || { echo "appstreamcli rejects the metainfo"; fail=1; }
    grep -q '<launchable type="desktop-id">dalmora.desktop</launchable>' "$metainfo" ||
        { echo "the metainfo does not launch dalmora.desktop"; fail=1; }
fi
# The completion scripts are the project's, readable by all, and bash takes
# the installed one: completing "dalmora-cli " offers the commands.
for f in bash-completion/completions/dalmora-cli bash-completion/completions/dalmora-sim; do
    cmp -s "$scratch/root/usr/share/$f" "$source_dir/packaging/completion/dalmora-cli.bash" ||
        { echo "not the project's completion script: $f"; fail=1; }
done
cmp -s "$scratch/root/usr/share/zsh/vendor-completions/_dalmora-cli" "$source_dir/packaging/completion/_dalmora-cli" ||
    { echo "not the project's completion script: zsh/vendor-completions/_dalmora-cli"; fail=1; }
for f in "$scratch"/root/usr/share/bash-completion/completions/* "$scratch"/root/usr/share/zsh/vendor-completions/*; do
    [[ $(stat -c %a "$f") == 644 ]] || { echo "mode $(stat -c %a "$f") of ${f#"$scratch"/root}"; fail=1; }
done
offered=$(bash -c 'source "$1"; COMP_WORDS=(dalmora-cli ""); COMP_CWORD=1; _dalmora_cli; echo "${COMPREPLY[*]}"' \
    bash "$scratch/root/usr/share/bash-completion/completions/dalmora-cli")
[[ " $offered " == *" download "* ]] || { echo "the installed bash completion offers '$offered'"; fail=1; }

depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
for lib in libqt6widgets6 libc6 libstdc++6; do
    [[ "$depends" == *"$lib"* ]] || { echo "Depends lacks $lib: $depends"; fail=1; }
done
# Chinese is the default language: a CJK font is needed, not recommended.
[[ "$depends" == *"fonts-wqy-microhei | fonts-noto-cjk"* ]] || { echo "Depends lacks a CJK font: $depends"; fail=1; }
[[ $(dpkg-deb -f "$deb" Section) == comm ]] || { echo "Section is $(dpkg-deb -f "$deb" Section), not comm"; fail=1; }
metainfo_release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" 2>/dev/null | sed -n 1p)
[[ "$(dpkg-deb -f "$deb" Version)" == "$metainfo_release"-* ]] ||
    { echo "the metainfo's newest release ($metainfo_release) is not the package's version"; fail=1; }
[[ "$recommends" == *qt6-translations-l10n* ]] || { echo "Recommends lacks Qt's translations: $recommends"; fail=1; }
# The Ansible collection is run by Ansible.
[[ "$(dpkg-deb -f "$deb" Suggests)" == *ansible-core* ]] ||
    { echo "Suggests lacks ansible-core: $(dpkg-deb -f "$deb" Suggests)"; fail=1; }

# Stripped programs: no symbol table, no debug information, no .comment or
# .note sections.
for p in dalmora dalmora-cli dalmora-sim; do
    sections=$(readelf -SW "$scratch/root/usr/bin/$p" |
        grep -oE ' (\.symtab|\.debug_[a-z_]+|\.comment|\.note) ' | sort -u | xargs || true)
    [[ -z "$sections" ]] || { echo "not stripped: $p has $sections"; fail=1; }
done

# gzip -9n: no file name, no time stamp, the best-compression flag.
gzip_header() { od -An -tu1 -N9 "$1" | xargs; }
for f in "$scratch"/root/usr/share/man/man1/*.gz "$scratch"/root/usr/share/man/zh_CN/man1/*.gz \
    "$scratch"/root/usr/share/doc/dalmora/changelog.Debian.gz; do
    [[ -f "$f" ]] || continue
    read -r id1 id2 method flags m1 m2 m3 m4 xfl <<<"$(gzip_header "$f")"
    if [[ "$id1 $id2 $method" != "31 139 8" ]] || ((flags & 8)) || ((m1 + m2 + m3 + m4)) || ((xfl != 2)); then
        echo "not compressed with gzip -9n: ${f#"$scratch"/root} (header $(gzip_header "$f"))"
        fail=1
    fi
done
for f in "$scratch"/root/usr/share/man/man1/* "$scratch"/root/usr/share/man/zh_CN/man1/*; do
    [[ "$f" == *.gz ]] || { echo "uncompressed man page: ${f#"$scratch"/root}"; fail=1; }
done

# The changelog's latest entry is this version of the package.
version=$(dpkg-deb -f "$deb" Version)
changelog="$scratch/root/usr/share/doc/dalmora/changelog.Debian.gz"
if [[ -f "$changelog" ]]; then
    top=$(zcat "$changelog" | head -n 1)
    [[ "$top" == "dalmora ($version) "* ]] ||
        { echo "changelog.Debian.gz starts with '$top', not version $version"; fail=1; }
fi

# The copyright file: machine-readable, naming the licence, with the text of
# LICENSE (from the permission notice on), one space in front of each line
# and "." for each empty one.
copyright="$scratch/root/usr/share/doc/dalmora/copyright"
if [[ -f "$copyright" ]]; then
    [[ $(head -n 1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
        { echo "copyright is not in the machine-readable format"; fail=1; }
    for line in 'Files: *' 'License: Expat' 'Copyright: 2026 the Dalmora developers'; do
        grep -qxF "$line" "$copyright" || { echo "copyright lacks the line '$line'"; fail=1; }
    done
    grep -qi '^MIT License' "$source_dir/LICENSE" || { echo "LICENSE is not the MIT licence"; fail=1; }
    shipped=$(awk '/^License: Expat$/ { n++ } n == 2 && /^ / { print substr($0, 2) }' "$copyright" |
        sed 's/^\.$//')
    licence=$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE")
    [[ -n "$licence" && "$shipped" == "$licence" ]] ||
        { echo "the licence text in copyright differs from LICENSE"; fail=1; }
fi

# Debian's hardening in every program: full RELRO (bind now), a stack
# protector, fortified functions, position-independent executables.
# Fortified calls need the optimiser: a Debug build (the sanitizers' among
# them) has none, by design, and lintian's tag for it is then expected.
fortified=1
if grep -qE '^(DALMORA_SANITIZE:BOOL=ON|CMAKE_BUILD_TYPE:STRING=Debug)$' "$build/CMakeCache.txt" ||
    ! grep -q '^DALMORA_HARDEN:BOOL=ON$' "$build/CMakeCache.txt"; then
    fortified=0
fi
# (Each readelf output is read whole: grep -q would end the pipe early, and
# pipefail would then count readelf's SIGPIPE as a failure.)
for p in dalmora dalmora-cli dalmora-sim; do
    f="$scratch/root/usr/bin/$p"
    segments=$(readelf -lW "$f")
    dynamic=$(readelf -dW "$f")
    symbols=$(readelf -sW --dyn-syms "$f")
    grep -q GNU_RELRO <<<"$segments" || { echo "$p: no RELRO"; fail=1; }
    grep -qE 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || { echo "$p: not linked with -z now"; fail=1; }
    [[ $(readelf -hW "$f" | awk '/Type:/ { print $2 }') == DYN ]] || { echo "$p: not a PIE"; fail=1; }
    grep -q '__stack_chk_fail' <<<"$symbols" || { echo "$p: no stack protector"; fail=1; }
    if ((fortified)); then
        grep -qE '__[a-z_]+_chk@' <<<"$symbols" || { echo "$p: no fortified function"; fail=1; }
    fi
done

# lintian: no error and no hardening tag, with every tag shown. The rest is
# printed for the record.
if lintian_out=$(lintian -I -E --pedantic "$deb" 2>&1); then :; fi
grep -v 'running with root privileges' <<<"$lintian_out" || true
if grep -q '^E: ' <<<"$lintian_out"; then
    echo "lintian reports errors"
    fail=1
fi
# The collection's modules carry Ansible's "#!/usr/bin/python" line, which
# the package's override explains; the tag must not show.
if grep -q 'unusual-interpreter' <<<"$lintian_out"; then
    echo "lintian reports unusual-interpreter: the override does not match"
    fail=1
fi
hardening_tags=$(grep 'hardening-' <<<"$lintian_out" || true)
((fortified)) || hardening_tags=$(grep -v 'hardening-no-fortify-functions' <<<"$hardening_tags" || true)
if [[ -n "$hardening_tags" ]]; then
    echo "lintian reports missing hardening"
    fail=1
fi

if ((fail)); then
    echo "package layout check failed"
    exit 1
fi
echo "package $(basename "$deb"): layout, desktop file, dependencies and Debian's rules ok"
echo "Depends: $depends"
