#!/bin/sh
# Runs one part of a googletest program: every COUNT-th of its cases, from the INDEX-th on
# (1 to COUNT), named to it in a filter on its command line. googletest's own sharding would
# pass the part in the environment, where a child that a case starts from the same program,
# with a filter of its own, would take it too and run nothing.
#
#   testpart.sh PROGRAM COUNT INDEX
#
# With --check in place of INDEX it runs no case: it asks the program which cases each
# part's filter names, as the program itself reads the filter, and fails unless the parts
# together name every case of the list exactly once.
set -eu
program=$1 count=$2 index=$3
# The list names each suite ("Suite.", flush left) and below it its cases, indented; a
# comment may follow a name.
list=$("$program" --gtest_list_tests)

# The filter of one part.
partFilter() {
    printf '%s\n' "$list" | awk -v count="$count" -v index_="$1" '
        /^[^ ]/ { suite = $1; next }
        /^  [^ ]/ { if (n++ % count == index_ - 1) { printf "%s%s%s", separator, suite, $1; separator = ":" } }'
}

# A list as one "Suite.Case" a line.
fullNames() {
    awk '/^[^ ]/ { suite = $1; next } /^  [^ ]/ { print suite $1 }'
}

if [ "$index" = "--check" ]; then
    folder=$(mktemp -d "${TMPDIR:-/tmp}/testpart-$$-XXXXXX")
    trap 'rm -rf "$folder"' EXIT
    printf '%s\n' "$list" | fullNames | sort >"$folder/all"
    : >"$folder/parts"
    i=1
    while [ "$i" -le "$count" ]; do
        filter=$(partFilter "$i")
        if [ -n "$filter" ]; then
            "$program" --gtest_filter="$filter" --gtest_list_tests | fullNames >>"$folder/parts"
        fi
        i=$((i + 1))
    done
    sort "$folder/parts" >"$folder/sorted"
    twice=$(uniq -d "$folder/sorted")
    missing=$(sort -u "$folder/sorted" | comm -23 "$folder/all" -)
    if [ -n "$twice" ] || [ -n "$missing" ]; then
        [ -z "$missing" ] || printf 'in no part of %s:\n%s\n' "$count" "$missing"
        [ -z "$twice" ] || printf 'in more than one part:\n%s\n' "$twice"
        exit 1
    fi
    echo "the $count parts name each of the $(wc -l <"$folder/all") cases once"
    exit 0
fi

filter=$(partFilter "$index")
if [ -z "$filter" ]; then
    echo "no case falls in part $index of $count"
    exit 0
fi
exec "$program" --gtest_filter="$filter"
