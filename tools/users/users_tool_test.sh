#!/bin/sh
# orvant-users against a data folder of its own: users added come back in the list with
# their levels, a second add replaces a level, the built-in administrator keeps its level,
# bad arguments and a missing password change nothing, and a damaged file is left alone.
set -u
tool=$1
ORVANT_HOME=$(mktemp -d "${TMPDIR:-/tmp}/orvant-users-test-XXXXXX")
export ORVANT_HOME
trap 'rm -rf "$ORVANT_HOME"' EXIT
admin='System administrator'
failures=0

expect() {  # expect CODE OUTPUT INPUT command...
    code=$1 output=$2 input=$3
    shift 3
    got=$(printf '%s' "$input" | "$@" 2>/dev/null)
    rc=$?
    if [ "$rc" != "$code" ] || [ "$got" != "$output" ]; then
        echo "FAILED: $* gave $rc '$got', expected $code '$output'"
        failures=$((failures + 1))
    fi
}
tab=$(printf '\t')

expect 0 "$admin${tab}4" '' "$tool" list
expect 0 '' 'pumps
' "$tool" add operator 4
expect 2 '' 'demo' "$tool" add short 2
expect 0 '' 'secret word' "$tool" add 'night shift' operator
# A shift in seconds; a length that is not one changes nothing.
expect 0 '' 'secret word' "$tool" add 'night shift' operator 3600
expect 2 '' 'secret word' "$tool" add 'night shift' operator 1h
expect 2 '' 'secret word' "$tool" add 'night shift' operator 4294968
expect 0 "$admin${tab}4
night shift${tab}2
operator${tab}4" '' "$tool" list
expect 0 '' 'other word
' "$tool" add 'night shift' Supervisor
expect 0 "$admin${tab}4
night shift${tab}3
operator${tab}4" '' "$tool" list
expect 0 '' 'Grüße' "$tool" add 'Jürgen' 1
expect 0 "Jürgen${tab}1
$admin${tab}4
night shift${tab}3
operator${tab}4" '' "$tool" list

expect 2 '' 'pw123' "$tool" add "$admin" 2
expect 2 '' '' "$tool" add nobody 2
expect 2 '' '
' "$tool" add nobody 2
expect 2 '' 'pw123' "$tool" add nobody 5
expect 2 '' 'pw123' "$tool" add '' 2
expect 2 '' 'pw123' "$tool" add 'snow ☃' 2
expect 2 '' 'pw123' "$tool" add nobody
expect 2 '' '' "$tool" list extra
expect 0 "Jürgen${tab}1
$admin${tab}4
night shift${tab}3
operator${tab}4" '' "$tool" list

# One changed byte fails the file's tamper check: the tool refuses to write over it.
database=$(ls "$ORVANT_HOME"/system/* | head -n 1)
cp "$database" "$ORVANT_HOME/before"
printf 'X' | dd of="$database" bs=1 seek=0 conv=notrunc 2>/dev/null
cp "$database" "$ORVANT_HOME/damaged"
expect 3 '' 'pw123' "$tool" add nobody 2
if ! cmp -s "$database" "$ORVANT_HOME/damaged"; then
    echo "FAILED: a damaged user database was written over"
    failures=$((failures + 1))
fi

# A damaged settings store cannot give the salt of the passwords: add refuses and writes
# neither file; list still reads the users.
cp "$ORVANT_HOME/before" "$database"
store="$ORVANT_HOME/registry.db"
cp "$store" "$ORVANT_HOME/whole"
for damage in junk empty; do
    case $damage in
    junk) printf 'no settings store here' > "$store" ;;
    empty) : > "$store" ;;
    esac
    cp "$store" "$ORVANT_HOME/damaged"
    expect 3 '' 'pw12345' "$tool" add nobody 2
    if ! cmp -s "$store" "$ORVANT_HOME/damaged" || ! cmp -s "$database" "$ORVANT_HOME/before"; then
        echo "FAILED: add wrote with a damaged settings store ($damage)"
        failures=$((failures + 1))
    fi
    if ! printf 'pw12345' | "$tool" add nobody 2 2>&1 | grep -q "settings store $store is damaged"; then
        echo "FAILED: the refusal ($damage) does not name the damaged settings store"
        failures=$((failures + 1))
    fi
    expect 0 "Jürgen${tab}1
$admin${tab}4
night shift${tab}3
operator${tab}4" '' "$tool" list
done
# One that cannot be opened at all (a folder in the file's place) keeps no salt either.
rm -f "$store" && mkdir "$store"
expect 3 '' 'pw12345' "$tool" add nobody 2
if ! cmp -s "$database" "$ORVANT_HOME/before"; then
    echo "FAILED: add wrote with a settings store that cannot be opened"
    failures=$((failures + 1))
fi
if ! printf 'pw12345' | "$tool" add nobody 2 2>&1 | grep -q "settings store $store cannot be opened"; then
    echo "FAILED: the refusal does not say that the settings store cannot be opened"
    failures=$((failures + 1))
fi
rmdir "$store"
cp "$ORVANT_HOME/whole" "$store"

[ "$failures" = 0 ] && echo "orvant-users: all cases passed"
[ "$failures" = 0 ]
