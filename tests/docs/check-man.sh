#!/usr/bin/env bash
# The man pages of packaging/man as man shows them: every page renders without
# a single warning both in a C locale (where no Chinese letter can be shown)
# and in a UTF-8 locale; dalmora(1) names each button of the windows by its
# Chinese caption and by the English one that app/translations/dalmora_en.ts
# gives it, and in a C locale by the English one alone.
# dalmora-cli(1), English and Chinese, holds the command table of CLI.
# Usage: check-man.sh SOURCE [CLI]
# Exits 77 (skipped) where man is not installed.
set -uo pipefail
source_dir=$(cd "$1" && pwd)
cli=${2:-}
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

# dalmora-cli(1) in both languages holds the command table: its SYNOPSIS has
# a line for every command and names the options each one takes, its
# COMMANDS every command, its OPTIONS every option; and the Chinese page has
# every section of the English one.
if [[ -n "$cli" ]]; then
    # The table as --help prints it: "  apply     --port --profile ...".
    table=$(LANGUAGE=en "$cli" --lang en --help |
        awk '/^Options of each command/ { on = 1; next } on && /^$/ { exit } on { print }')
    if [[ -z "$table" ]]; then
        echo "FAIL: $cli --help lists no options of each command"
        fail=1
    fi
    common="--json --quiet --lang"
    table_commands=$(awk '{ print $1 }' <<<"$table" | sort -u | xargs)
    table_options=$( (tr ' ' '\n' <<<"$table $common --help --version" | grep '^--') | sort -u | xargs)
    # The lines of a section of a page rendered wide (no line broken).
    section() { # page heading-regex
        LANG=C.UTF-8 MANWIDTH=1000 man -l "$1" 2>/dev/null |
            awk -v heading="$2" '/^[^ \t]/ { on = ($0 ~ ("^(" heading ")$")); next } on { print }'
    }
    # The options (--name) a text names, one a line.
    options_in() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
    en_sections=$(LANG=C.UTF-8 MANWIDTH=1000 man -l "$source_dir/packaging/man/dalmora-cli.1" 2>/dev/null | grep -c '^[^ \t]')
    for page in packaging/man/dalmora-cli.1 packaging/man/zh_CN/dalmora-cli.1; do
        path="$source_dir/$page"
        synopsis=$(section "$path" "SYNOPSIS|概要")
        listed=$(awk '$1 == "dalmora-cli" { print $2 }' <<<"$synopsis" | sort -u | xargs)
        [[ "$listed" == "$table_commands" ]] ||
            { echo "FAIL: $page SYNOPSIS lists the commands '$listed', the table '$table_commands'"; fail=1; }
        while read -r command wanted; do
            named=$(awk -v c="$command" '$1 == "dalmora-cli" && $2 == c' <<<"$synopsis" | options_in |
                grep -v -x -e --json -e --quiet -e --lang | xargs)
            wanted=$(tr ' ' '\n' <<<"$wanted" | grep . | sort -u | xargs)
            [[ "$named" == "$wanted" ]] ||
                { echo "FAIL: $page SYNOPSIS gives $command '$named', the table '$wanted'"; fail=1; }
        done <<<"$table"
        entries=$(section "$path" "COMMANDS|命令" | awk '/^       [a-z]/ { print $1 }' | sort -u | xargs)
        [[ "$entries" == "$table_commands" ]] ||
            { echo "FAIL: $page COMMANDS has entries for '$entries', the table '$table_commands'"; fail=1; }
        documented=$(section "$path" "OPTIONS|选项" | grep '^       -' | options_in | xargs)
        [[ "$documented" == "$table_options" ]] ||
            { echo "FAIL: $page OPTIONS documents '$documented', the tool has '$table_options'"; fail=1; }
        sections=$(LANG=C.UTF-8 MANWIDTH=1000 man -l "$path" 2>/dev/null | grep -c '^[^ \t]')
        [[ "$sections" == "$en_sections" ]] ||
            { echo "FAIL: $page has $sections sections, the English page $en_sections"; fail=1; }
    done
fi

if ((fail)); then
    exit 1
fi
echo "${#pages[@]} man pages render without warnings in C and C.UTF-8; dalmora(1) names ${#buttons[@]} captions in both languages"
