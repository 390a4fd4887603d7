#!/bin/sh
# orvant-registry against a store of its own: values written come back as written, in the
# root they were written to; a missing value and bad arguments give their exit codes.
set -u
tool=$1
ORVANT_HOME=$(mktemp -d "${TMPDIR:-/tmp}/orvant-registry-test-XXXXXX")
export ORVANT_HOME
trap 'rm -rf "$ORVANT_HOME"' EXIT
key='SOFTWARE\Orvant Communications Inc.\ORVANT\Settings'
failures=0

expect() {  # expect CODE OUTPUT command...
    code=$1 output=$2
    shift 2
    got=$("$@" 2>/dev/null)
    rc=$?
    if [ "$rc" != "$code" ] || [ "$got" != "$output" ]; then
        echo "FAILED: $* gave $rc '$got', expected $code '$output'"
        failures=$((failures + 1))
    fi
}

expect 1 '' "$tool" get "$key" LogFile
expect 0 '' "$tool" set "$key" LogFile string '/tmp/a log/station.log'
expect 0 '/tmp/a log/station.log' "$tool" get "$key" LogFile
expect 0 '/tmp/a log/station.log' "$tool" get 'software\orvant communications inc.\orvant\settings' logfile
expect 1 '' "$tool" --user get "$key" LogFile
expect 0 '' "$tool" --user set "$key" BlinkInterval dword 500
expect 0 500 "$tool" --user get "$key" BlinkInterval
expect 0 '' "$tool" set "$key" LogFileSize dword 0x10
expect 0 16 "$tool" get "$key" LogFileSize
expect 2 '' "$tool" set "$key" LogFileSize dword -1
expect 2 '' "$tool" set "$key" LogFileSize dword 4294967296
expect 2 '' "$tool" set "$key" LogFileSize dword 12x
expect 2 '' "$tool" set "$key" LogFileSize text 1
expect 2 '' "$tool" get "$key"
expect 0 16 "$tool" get "$key" LogFileSize

# The reads so far made nothing beside the store: no journal, no shared memory file.
expect 0 16 "$tool" get "$key" LogFileSize
expect 1 '' "$tool" get "$key" Missing
left=$(ls -A "$ORVANT_HOME")
if [ "$left" != registry.db ]; then
    echo "FAILED: the reads left files beside the store: '$left'"
    failures=$((failures + 1))
fi

# Binary values as hexadecimal, both ways; a bad text stores nothing.
security='SOFTWARE\Orvant Communications Inc.\ORVANT\Security'
expect 0 '' "$tool" set "$security" InitialPassword binary 0001Fe7F80ff
expect 0 '0001fe7f80ff' "$tool" get "$security" InitialPassword
expect 2 '' "$tool" set "$security" InitialPassword binary 0a1
expect 2 '' "$tool" set "$security" InitialPassword binary 0g
expect 2 '' "$tool" set "$security" InitialPassword binary '0a 1b'
expect 2 '' "$tool" set "$security" InitialPassword binary 0x0a
expect 0 '0001fe7f80ff' "$tool" get "$security" InitialPassword
expect 0 '' "$tool" set "$security" InitialPassword binary ''
expect 0 '' "$tool" get "$security" InitialPassword

# A damaged store (junk, cut short, emptied) is neither read nor written, and kept as it is.
store="$ORVANT_HOME/registry.db"
cp "$store" "$ORVANT_HOME/whole"
size=$(wc -c < "$ORVANT_HOME/whole")
for damage in junk cut empty; do
    case $damage in
    junk) printf 'no settings store here' > "$store" ;;
    cut) head -c $((size / 2)) "$ORVANT_HOME/whole" > "$store" ;;
    empty) : > "$store" ;;
    esac
    cp "$store" "$ORVANT_HOME/damaged"
    expect 3 '' "$tool" get "$key" LogFileSize
    expect 3 '' "$tool" set "$key" LogFile string '/tmp/other.log'
    if ! cmp -s "$store" "$ORVANT_HOME/damaged"; then
        echo "FAILED: a damaged store ($damage) was written"
        failures=$((failures + 1))
    fi
    if ! "$tool" set "$key" LogFile string x 2>&1 | grep -q "is damaged"; then
        echo "FAILED: the refusal ($damage) does not say that the store is damaged"
        failures=$((failures + 1))
    fi
done

# A store that cannot be opened at all (a folder in the file's place) is refused too.
rm -f "$store" && mkdir "$store"
expect 3 '' "$tool" get "$key" LogFileSize
if ! "$tool" set "$key" LogFile string x 2>&1 | grep -q "cannot open $store"; then
    echo "FAILED: the refusal of a store that cannot be opened does not say so"
    failures=$((failures + 1))
fi
rmdir "$store"

# A first use on a disk too full for a new store (here: files limited to less than a page,
# which fails a write as a full disk does) leaves no file, says why, and the next use with
# room makes it.
rm -f "$store" "$store-wal" "$store-shm"
reason=$( (trap '' XFSZ; ulimit -f 2; "$tool" set "$key" LogFile string x) 2>&1 >/dev/null)
rc=$?
if [ "$rc" != 3 ] || [ "$reason" != "orvant-registry: cannot open $store: File too large" ]; then
    echo "FAILED: a store that could not be made gave $rc '$reason'"
    failures=$((failures + 1))
fi
if [ -n "$(ls -A "$ORVANT_HOME" | grep '^registry\.db')" ]; then
    echo "FAILED: a store that could not be made left $(ls -A "$ORVANT_HOME" | grep '^registry\.db')"
    failures=$((failures + 1))
fi
expect 0 '' "$tool" set "$key" LogFile string '/tmp/made.log'
expect 0 '/tmp/made.log' "$tool" get "$key" LogFile

# A value that the store cannot keep (here a file size limit that leaves room for the store's
# shared memory but not for the value in its journal, which fails a write as a full disk
# does) is refused with the system's reason, and the value stored before stays. The limit is
# in blocks of 512 bytes, as POSIX counts them: 32 KiB.
big=$(head -c 40000 /dev/zero | od -An -v -tx1 | tr -d ' \n')
reason=$( (trap '' XFSZ; ulimit -f 64; "$tool" set "$key" Big binary "$big") 2>&1 >/dev/null)
rc=$?
if [ "$rc" != 3 ] || [ "$reason" != "orvant-registry: cannot write $key\\Big in $store: File too large" ]; then
    echo "FAILED: a value that could not be written gave $rc '$reason'"
    failures=$((failures + 1))
fi
expect 1 '' "$tool" get "$key" Big
expect 0 '/tmp/made.log' "$tool" get "$key" LogFile

# A read needs no room: with no byte that may be written (as on a full disk) the value reads.
got=$( (trap '' XFSZ; ulimit -f 0; "$tool" get "$key" LogFile) 2>&1)
rc=$?
if [ "$rc" != 0 ] || [ "$got" != '/tmp/made.log' ]; then
    echo "FAILED: a read where nothing can be written gave $rc '$got'"
    failures=$((failures + 1))
fi

[ "$failures" = 0 ] && echo "orvant-registry: all cases passed"
[ "$failures" = 0 ]
