#!/usr/bin/env bash
# Fails when code reaches across the project's layers:
#   protocol/, serial/   plain C++: no Qt header, no Qt library
#   settings/            QtCore at most: no Qt Widgets or Qt Gui header or library
#   app/                 included only by app/ and by the window's tests
#   tools/               link the project's libraries (and QtCore), never the windows
# Each finding is printed as FILE:LINE: what is wrong.
#
# Usage: scripts/check-layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# The folders whose code may include app/: the windows themselves, their
# tests, and the tests' support library (its window fixture).
app_users=(app tests/app tests/field tests/support)
# What tools/ may link.
tool_links=" dalmora_protocol dalmora_serial dalmora_settings dalmora_simcore Qt6::Core PRIVATE PUBLIC INTERFACE "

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
# one of the module folders given (all modules when none is given).
is_qt_header() {
    local header=$1
    shift
    local modules=("$@")
    if ((${#modules[@]} == 0)); then
        [[ "$header" =~ ^Q[A-Za-z] ]] && return 0
        modules=(Qt)
    else
        for module in "${modules[@]}"; do
            [[ "$header" == "$module/"* ]] && return 0
        done
    fi
    [[ -n "$qt_headers" ]] || return 1
    for module in "${modules[@]}"; do
        compgen -G "$qt_headers/$module*/$header" >/dev/null && return 0
    done
    return 1
}

# The arguments of every target_link_libraries( ... ) in the CMake files of
# the folders, as "FILE:LINE: ITEM" one item a line.
link_items() {
    find "$@" -name CMakeLists.txt -print0 | xargs -0 -r awk '
        FNR == 1 { inside = 0 }
        {
            line = $0
            sub(/#.*/, "", line)
            if (!inside && match(line, /target_link_libraries[[:space:]]*\(/)) {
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

# protocol/ and serial/: no Qt at all.
while IFS=: read -r file line header; do
    is_qt_header "$header" && fail "$file:$line: includes Qt's <$header>; protocol/ and serial/ are plain C++"
done < <(includes protocol serial)
while IFS= read -r item; do
    [[ "${item#*: }" == Qt* ]] && fail "${item%%: *}: links ${item#*: }; protocol/ and serial/ are plain C++"
done < <(link_items protocol serial)

# settings/: no Qt Widgets or Qt Gui.
while IFS=: read -r file line header; do
    if is_qt_header "$header" QtWidgets QtGui || [[ "$header" =~ ^(QWidget|QApplication|QGuiApplication)$ ]]; then
        fail "$file:$line: includes <$header> of Qt Widgets or Qt Gui; settings/ may use QtCore only"
    fi
done < <(includes settings)
while IFS= read -r item; do
    [[ "${item#*: }" =~ ^Qt6::(Widgets|Gui)$ ]] &&
        fail "${item%%: *}: links ${item#*: }; settings/ may use QtCore only"
done < <(link_items settings)

# app/: only the windows and their tests include it.
others=()
while IFS= read -r folder; do
    inside=0
    for user in "${app_users[@]}"; do
        [[ "$folder" == "$user" || "$folder" == "$user/"* ]] && inside=1
    done
    ((inside)) || others+=("$folder")
done < <(find protocol serial settings tools tests bench fuzz -type d)
if ((${#others[@]})); then
    while IFS=: read -r file line header; do
        [[ "$header" == app/* ]] && fail "$file:$line: includes \"$header\"; only app/ and its tests may"
    done < <(find "${others[@]}" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
        xargs -0 -r grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"app/' |
        sed -E 's/^([^:]*:[0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1:\2/')
fi

# tools/: the libraries only.
while IFS= read -r item; do
    [[ "$tool_links" == *" ${item#*: } "* ]] ||
        fail "${item%%: *}: links ${item#*: }; tools/ link only the project's libraries"
done < <(link_items tools)

if ((found)); then
    echo "check-layers: the layer rule is broken (see CONTRIBUTING.md)" >&2
    exit 1
fi
echo "check-layers: protocol/, serial/, settings/, app/ and tools/ keep to their layers"
