#!/usr/bin/env bash
# Fails when code reaches across the project's layers. The order, bottom up
# (an arrow points from a layer to the one it uses):
#
#   serial/     the line to the controller            uses nothing of the project
#   protocol/   frames, codes, the download           protocol/ -> serial/
#   settings/   the settings files                    uses nothing of the project
#   tools/      dalmora-cli, dalmora-sim              -> protocol/, serial/, settings/, QtCore
#   app/        the windows                           -> protocol/, serial/, settings/, Qt
#
# Qt lives in tools/ and app/ only: serial/, protocol/ and settings/ are plain C++20.
#   tests/, bench/, fuzz/                             -> anything; app/ only from
#                                                        tests/app, tests/field, tests/support
#
# So these directions are forbidden, each by #include, by target_link_libraries
# and by target_include_directories (a folder of another layer on a target's
# include path lets its headers in by their bare names):
#   1. serial/   -> protocol/           5. protocol/ -> settings/
#   2. serial/   -> settings/           6. protocol/, serial/, settings/ -> Qt (plain C++20)
#   3. settings/ -> protocol/           7. anything but the windows and their tests -> app/
#   4. settings/ -> serial/             8. the libraries and app/ -> tools/
# and tools/ link nothing but the project's libraries and QtCore.
# Each library has its own namespace: the code of serial/, protocol/ and
# settings/ is in dalmora::serial, dalmora::protocol and dalmora::settings
# (and namespaces inside them); a library opens the namespace of a layer it
# uses only to declare one of its types, and none opens plain dalmora.
# A project header is known by its folder ("serial/serialport.h") or by a
# relative path that leaves its own folder ("../serial/serialport.h"); a project
# library by its target name (dalmora_serial, ...).
# Each finding is printed as FILE:LINE: what is wrong.
#
# Usage: scripts/check-layers.sh
set -euo pipefail
shopt -s extglob
cd "$(dirname "$0")/.."

# What each layer may use of the project's folders (its own included).
declare -A may_use=(
    [serial]="serial"
    [protocol]="protocol serial"
    [settings]="settings"
    [tools]="tools protocol serial settings"
    [app]="app protocol serial settings"
)
# The folders whose code may include or link app/: the windows themselves,
# their tests, and the tests' support library (its window fixture).
app_users=(app tests/app tests/field tests/support)
# The project's libraries and the folder each lives in.
declare -A library_folder=(
    [dalmora_serial]=serial
    [dalmora_protocol]=protocol
    [dalmora_settings]=settings
    [dalmora_simcore]=tools
    [dalmora_ui]=app
)
# The layers that are plain C++: no Qt header, no Qt library.
plain=(serial protocol settings)
# What tools/ may link besides the project's libraries.
tool_links=" Qt6::Core PRIVATE PUBLIC INTERFACE "
# Where code lives.
code_folders=(serial protocol settings tools app tests bench fuzz)

# Qt's header folder (QtCore/, QtGui/, ...), to tell a Qt header by its name.
qt_headers=$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null ||
    ls -d /usr/include/*/qt6 /usr/include/qt6 2>/dev/null | head -n 1 || true)

found=0
fail() {
    echo "$1" >&2
    found=1
}

# "FILE:LINE:HEADER" for every #include in the C++ files under the folders.
includes() {
    find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
        xargs -0 -r grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' |
        sed -E 's/^([^:]*:[0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"].*/\1:\2/'
}

# Whether HEADER is one of Qt's: Q-named, Qt-module-qualified, or a file in
# Qt's header folders.
is_qt_header() {
    local header=$1
    [[ "$header" =~ ^Q[A-Za-z] || "$header" == Qt*/* ]] && return 0
    [[ -n "$qt_headers" ]] || return 1
    compgen -G "$qt_headers/Qt*/$header" >/dev/null
}

# The arguments of every COMMAND( ... ) (target_link_libraries,
# target_include_directories) in the CMake files of the folders, the target
# aside, as "FILE:LINE: ITEM" one item a line.
cmake_items() {
    local command=$1
    shift
    find "$@" -name CMakeLists.txt -print0 | xargs -0 -r awk -v command="$command" '
        FNR == 1 { inside = 0 }
        {
            line = $0
            sub(/#.*/, "", line)
            if (!inside && match(line, command "[[:space:]]*\\(")) {
                inside = 1
                first = 1
                line = substr(line, RSTART + RLENGTH)
            }
            if (!inside)
                next
            done = index(line, ")")
            if (done)
                line = substr(line, 1, done - 1)
            n = split(line, items, /[[:space:]]+/)
            for (i = 1; i <= n; i++) {
                if (items[i] == "")
                    continue
                if (first) { first = 0; continue } # the target itself
                print FILENAME ":" FNR ": " items[i]
            }
            if (done)
                inside = 0
        }'
}

link_items() {
    cmake_items target_link_libraries "$@"
}

# The layer (top folder) of a path inside the project, or "" for none: in
# $layer (the loops below run these for every include, so without subshells).
layer_of() {
    layer=
    [[ "$1" == */* ]] || return 0
    case "${1%%/*}" in serial | protocol | settings | tools | app) layer=${1%%/*} ;; esac
}

# The project folder that HEADER, included from FILE, names, in $layer: by its
# leading folder, or by a relative path that climbs out of FILE's folder; ""
# when it names no layer (a system header, or a header beside FILE).
included_layer() {
    local file=$1 header=$2
    if [[ "$header" != *../* ]]; then
        layer_of "$header"
        return
    fi
    layer_of_path "${file%/*}/$header"
}

# The layer of PATH (relative to the project) once its dots are resolved,
# word by word, in $layer.
layer_of_path() {
    local -a parts=() out=()
    IFS=/ read -r -a parts <<<"$1"
    local part
    for part in "${parts[@]}"; do
        case "$part" in
        '' | .) ;;
        ..) ((${#out[@]})) && unset 'out[${#out[@]}-1]' ;;
        *) out+=("$part") ;;
        esac
    done
    local IFS=/
    layer_of "${out[*]}"
}

# The layer whose folder (or a folder inside it) FOLDER, an include folder
# named in the CMake file CMAKE, is, in $layer: "" for the project's top
# folder, a folder outside the project or one named by another variable.
# Relative folders are taken from the CMake file's folder, as CMake does.
include_folder_layer() {
    local cmake=$1 folder=$2
    layer=
    folder=${folder#'$<BUILD_INTERFACE:'}
    folder=${folder%'>'}
    case "$folder" in
    PUBLIC | PRIVATE | INTERFACE | SYSTEM | BEFORE | AFTER) return ;;
    '${PROJECT_SOURCE_DIR}'* | '${CMAKE_SOURCE_DIR}'* | '${DALMORA_ROOT}'*)
        folder=${folder#*\}} ;;
    '${CMAKE_CURRENT_SOURCE_DIR}'* | '${CMAKE_CURRENT_LIST_DIR}'*)
        folder=${cmake%/*}/${folder#*\}} ;;
    '$'* | /*) return ;;
    *) folder=${cmake%/*}/$folder ;;
    esac
    layer_of_path "$folder/x"
}

# Whether code at FILE may use the layer USED; if not, $why says why.
forbidden() {
    local file=$1 used=$2
    layer_of "$file"
    if [[ -n "$layer" ]]; then
        [[ " ${may_use[$layer]} " == *" $used "* ]] && return 1
        local allowed
        # shellcheck disable=SC2086 # the list is words
        printf -v allowed '%s/ ' ${may_use[$layer]}
        why="$layer/ uses only ${allowed}of the project"
        return 0
    fi
    # tests/, bench/, fuzz/: anything but the windows, which only their tests use.
    [[ "$used" == app ]] || return 1
    local user
    for user in "${app_users[@]}"; do
        [[ "$file" == "$user/"* ]] && return 1
    done
    why="only app/ and its tests (${app_users[*]:1}) use app/"
    return 0
}

# Includes of the project's folders, in every direction.
while IFS=: read -r file line header; do
    [[ "$header" == */* ]] || continue # beside the file, or the system's
    included_layer "$file" "$header"
    [[ -n "$layer" ]] || continue
    used=$layer
    forbidden "$file" "$used" && fail "$file:$line: includes \"$header\" of $used/; $why"
done < <(includes "${code_folders[@]}")

# Links of the project's libraries, in every direction.
while IFS= read -r item; do
    file=${item%%: *}
    library=${item#*: }
    used=${library_folder[$library]:-}
    [[ -n "$used" ]] || continue
    forbidden "${file%%:*}" "$used" && fail "$file: links $library of $used/; $why"
done < <(link_items "${code_folders[@]}")

# Include folders of the project's layers, in every direction.
while IFS= read -r item; do
    file=${item%%: *}
    include_folder_layer "${file%%:*}" "${item#*: }"
    [[ -n "$layer" ]] || continue
    used=$layer
    forbidden "${file%%:*}" "$used" &&
        fail "$file: adds the include folder ${item#*: } of $used/; $why"
done < <(cmake_items target_include_directories "${code_folders[@]}")

# The plain layers: no Qt at all.
while IFS=: read -r file line header; do
    is_qt_header "$header" && fail "$file:$line: includes Qt's <$header>; ${plain[*]/%//} are plain C++"
done < <(includes "${plain[@]}")
while IFS= read -r item; do
    [[ "${item#*: }" == Qt* ]] && fail "${item%%: *}: links ${item#*: }; ${plain[*]/%//} are plain C++"
done < <(link_items "${plain[@]}")

# One namespace per library.
while IFS=: read -r file line name; do
    layer_of "$file"
    owner=${name#dalmora::}
    owner=${owner%%::*}
    if [[ "$name" == dalmora ]] ||
        [[ "$name" == dalmora::* && " ${may_use[$layer]} " != *" $owner "* ]]; then
        fail "$file:$line: opens namespace $name; the code of $layer/ is in dalmora::$layer"
    fi
done < <(find "${plain[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 -r grep -Hn -E '^[[:space:]]*namespace[[:space:]]+[A-Za-z_][A-Za-z0-9_:]*[[:space:]]*\{' |
    sed -E 's/^([^:]*:[0-9]+):[[:space:]]*namespace[[:space:]]+([A-Za-z0-9_:]+).*/\1:\2/')

# tools/: the project's libraries and QtCore, nothing else.
while IFS= read -r item; do
    library=${item#*: }
    [[ -n "${library_folder[$library]:-}" || "$tool_links" == *" $library "* ]] ||
        fail "${item%%: *}: links $library; tools/ link only the project's libraries and QtCore"
done < <(link_items tools)

if ((found)); then
    echo "check-layers: the layer rule is broken (see the top of scripts/check-layers.sh)" >&2
    exit 1
fi
echo "check-layers: serial <- protocol; settings alone; tools/ and app/ on top: every layer keeps to it and to its namespace"
