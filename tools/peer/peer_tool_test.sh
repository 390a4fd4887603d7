#!/bin/sh
# orvant-peer before it connects: --help prints the usage and a mistake is named with the
# usage, neither of them reaching for a server (port 1, where none listens here, would
# answer "no server" with exit 1); a whole command line goes on to connect.
set -u
tool=$1
port=1
failures=0
out=$(mktemp "${TMPDIR:-/tmp}/orvant-peer-test-XXXXXX")
trap 'rm -f "$out" "$out.err"' EXIT

expect() {  # expect CODE STDOUT-START STDERR-START command...
    code=$1 stdout=$2 stderr=$3
    shift 3
    "$@" >"$out" 2>"$out.err" </dev/null
    rc=$?
    got=$(head -n 1 "$out")
    err=$(head -n 1 "$out.err")
    case $got in "$stdout"*) ;; *) rc="$rc, stdout '$got'" ;; esac
    case $err in "$stderr"*) ;; *) rc="$rc, stderr '$err'" ;; esac
    if [ "$rc" != "$code" ]; then
        echo "FAILED: $* gave $rc; expected $code, stdout '$stdout...', stderr '$stderr...'"
        failures=$((failures + 1))
    fi
}

usage='usage: orvant-peer'
expect 0 "$usage" '' "$tool" --port "$port" --help
expect 0 "$usage" '' "$tool" --port "$port" -h station
expect 2 '' 'orvant-peer: unknown command status' "$tool" --port "$port" status
expect 2 '' 'orvant-peer: no command' "$tool" --port "$port"
expect 2 '' 'orvant-peer: unknown option --verbose' "$tool" --port "$port" --verbose station
expect 2 '' 'orvant-peer: --user needs a value' "$tool" --port "$port" --user
expect 2 '' "orvant-peer: '0' is not a port" "$tool" --port 0 station
expect 2 '' "orvant-peer: '8700x' is not a port" "$tool" --port 8700x station
expect 2 '' "orvant-peer: '500' is not a protocol version" "$tool" --port "$port" --version 500 station
expect 2 '' "orvant-peer: 'localhost' is not an IPv4 address" "$tool" --host localhost --port "$port" station
expect 2 '' 'orvant-peer: station takes nothing' "$tool" --port "$port" station FLOW
expect 2 '' 'orvant-peer: signon takes' "$tool" --port "$port" signon operator
expect 2 '' 'orvant-peer: datalink takes' "$tool" --port "$port" datalink
expect 2 '' "orvant-peer: 'FLOW' does not start" "$tool" --port "$port" datalink FLOW
expect 2 '' "orvant-peer: '4:FLOW' does not start" "$tool" --port "$port" datalink 4:FLOW
expect 2 '' "orvant-peer: '2:' names no register" "$tool" --port "$port" datalink 2:
expect 2 '' "orvant-peer: '2:FLOW:0': a count" "$tool" --port "$port" datalink 2:FLOW:0
expect 2 '' "orvant-peer: '2:FLOW:x': a count" "$tool" --port "$port" datalink 2:FLOW:x
expect 2 '' "orvant-peer: '0:PUMP:1': a count" "$tool" --port "$port" datalink 2:FLOW 0:PUMP:1
expect 2 '' 'orvant-peer: legacy takes' "$tool" --port "$port" legacy
# Read whole, a command line reaches for the server.
expect 1 '' "orvant-peer: no server at 127.0.0.1:$port" "$tool" --port "$port" datalink 2:FLOW 2:LEVELS:3 0:PUMP
expect 1 '' "orvant-peer: no server at 127.0.0.1:$port" "$tool" --port "$port" --user ann --password secret station

if [ "$failures" != 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
