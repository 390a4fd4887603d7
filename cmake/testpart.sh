#!/bin/sh
# Runs one part of a googletest program: every COUNT-th of its cases, from the INDEX-th on
# (1 to COUNT), named to it in a filter on its command line. googletest's own sharding would
# pass the part in the environment, where a child that a case starts from the same program,
# with a filter of its own, would take it too and run nothing.
#
#   testpart.sh PROGRAM COUNT INDEX
set -eu
program=$1 count=$2 index=$3
# The list names each suite ("Suite.", flush left) and below it its cases, indented; a
# comment may follow a name.
list=$("$program" --gtest_list_tests)
filter=$(printf '%s\n' "$list" | awk -v count="$count" -v index_="$index" '
    /^[^ ]/ { suite = $1; next }
    /^  [^ ]/ { if (n++ % count == index_ - 1) { printf "%s%s%s", separator, suite, $1; separator = ":" } }')
if [ -z "$filter" ]; then
    echo "no case falls in part $index of $count"
    exit 0
fi
exec "$program" --gtest_filter="$filter"
