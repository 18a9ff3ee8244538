#!/usr/bin/env bash
# The man pages of packaging/man as man shows them: every page renders without
# a single warning both in a C locale (where no Chinese letter can be shown)
# and in a UTF-8 locale; dalmora(1) names each button of the windows by its
# Chinese caption and by the English one that app/translations/dalmora_en.ts
# gives it, and in a C locale by the English one alone.
# Usage: check-man.sh SOURCE
# Exits 77 (skipped) where man is not installed.
set -uo pipefail
source_dir=$(cd "$1" && pwd)
if ! command -v man >/dev/null 2>&1; then
    echo "man is not installed: skipped"
    exit 77
fi
unset LC_ALL LC_CTYPE LC_MESSAGES LANGUAGE MANPAGER PAGER MANOPT
fail=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mapfile -t pages < <(find "$source_dir/packaging/man" -type f -name '*.[1-8]' | sort)
if ((${#pages[@]} < 3)); then
    echo "FAIL: ${#pages[@]} man pages under packaging/man, expected dalmora, dalmora-cli and dalmora-sim"
    exit 1
fi

# man --warnings says nothing on standard error, in either locale.
for page in "${pages[@]}"; do
    for locale in C C.UTF-8; do
        LANG=$locale MANWIDTH=80 man --warnings -l "$page" >"$scratch/out" 2>"$scratch/err"
        status=$?
        if ((status != 0)) || [[ -s "$scratch/err" ]] || [[ ! -s "$scratch/out" ]]; then
            echo "FAIL: LANG=$locale man --warnings -l ${page#"$source_dir"/} (exit $status):"
            sed 's/^/  /' "$scratch/err"
            fail=1
        fi
    done
done

# The English of a source text in a context of the translations, the source's
# padding blanks aside.
ts="$source_dir/app/translations/dalmora_en.ts"
english() { # context source
    awk -v context="$1" -v wanted="$2" '
        function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
        /<name>/ { name = $0; gsub(/.*<name>|<\/name>.*/, "", name) }
        /<source>/ { source = $0; gsub(/.*<source>|<\/source>.*/, "", source); source = trim(source) }
        /<translation/ && name == context && source == wanted {
            text = $0; gsub(/.*<translation[^>]*>|<\/translation>.*/, "", text)
            print trim(text); exit
        }' "$ts"
}

# What a person reads, one line: blanks squeezed, "..." for an ellipsis.
rendered() { # locale page
    LANG=$1 MANWIDTH=80 man -l "$2" 2>/dev/null | tr -s ' \n' '  ' | sed 's/…/.../g'
}

# The buttons (and the traffic log's title) of the windows.
buttons=(
    "TForm1|打开串口" "TForm1|关闭串口" "TForm1|传送" "TForm1|联动设置" "TForm1|导出" "TForm1|导入"
    "TForm2|设置" "TrafficLog|通信记录" "TrafficLog|全部复制" "TrafficLog|另存为文本…" "TrafficLog|清除"
)
window_page="$source_dir/packaging/man/dalmora.1"
utf8=$(rendered C.UTF-8 "$window_page")
plain=$(rendered C "$window_page")
for entry in "${buttons[@]}"; do
    context=${entry%%|*}
    chinese=${entry#*|}
    en=$(english "$context" "$chinese" | sed 's/…/.../g')
    chinese=${chinese//…/...}
    if [[ -z "$en" ]]; then
        echo "FAIL: no English for $chinese ($context) in ${ts#"$source_dir"/}"
        fail=1
        continue
    fi
    [[ "$utf8" == *"\"$chinese\" ($en)"* ]] ||
        { echo "FAIL: dalmora(1) in UTF-8 does not name \"$chinese\" ($en)"; fail=1; }
    [[ "$plain" == *"\"$en\""* ]] ||
        { echo "FAIL: dalmora(1) in a C locale does not name \"$en\""; fail=1; }
done

# dalmora-cli(1) documents how the command line picks its language.
cli_page=$(rendered C "$source_dir/packaging/man/dalmora-cli.1")
for words in "--lang en|zh" "--lang=en" "LANGUAGE, LC_ALL, LC_MESSAGES and LANG"; do
    [[ "$cli_page" == *"$words"* ]] || { echo "FAIL: dalmora-cli(1) does not say '$words'"; fail=1; }
done

if ((fail)); then
    exit 1
fi
echo "${#pages[@]} man pages render without warnings in C and C.UTF-8; dalmora(1) names ${#buttons[@]} captions in both languages"
