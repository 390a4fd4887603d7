#!/bin/sh
# orvant-peer before it connects: --help prints the usage and a mistake is named with the
# usage, neither of them reaching for a server (port 1, where none listens here, would
# answer "no server" with exit 1); a whole command line goes on to connect; and names and
# texts cross in the program's Latin-1, shown in the terminal's UTF-8.
# Each step is named as it starts, so that a run its runner ends names the step it was in;
# every wait is bounded: a run of the program, the server's start and its end.
set -u
tool=$1
port=1
failures=0
steps=0
# A run of the program, the server's start, the server's end.
run_seconds=60
start_seconds=60
end_seconds=60

# shellcheck source=app/testprocesses.sh
. "$(dirname "$0")/../../app/testprocesses.sh"
folder=$(owned_folder orvant-peer-test-) || exit 1
out=$folder/out
trap 'rm -rf "$folder"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step() {  # step WHAT: the step's line, written before it runs
    steps=$((steps + 1))
    echo "step $steps: $*"
}

expect() {  # expect CODE STDOUT-START STDERR-START command...
    code=$1 stdout=$2 stderr=$3
    shift 3
    step "$@"
    timeout "$run_seconds" "$@" >"$out" 2>"$out.err" </dev/null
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
# Names, passwords and texts are typed in the terminal's UTF-8 and go to the server in the
# program's Latin-1: a character outside it is named before anything connects.
outside="has a character outside Latin-1"
expect 2 '' "orvant-peer: 'snow ☃' $outside" "$tool" --port "$port" signon 'snow ☃' secret
expect 2 '' "orvant-peer: the password $outside" "$tool" --port "$port" signon 'Åsa' 'pw ☃'
expect 2 '' "orvant-peer: 'Ωmega' $outside" "$tool" --port "$port" --user 'Ωmega' --password secret station
expect 2 '' "orvant-peer: the password $outside" "$tool" --port "$port" --user ann --password 'pw ☃' station
expect 2 '' "orvant-peer: 'Ωmega' $outside" "$tool" --port "$port" datalink 0:PUMP 3:Ωmega
expect 2 '' "orvant-peer: 'Ωmega' $outside" "$tool" --port "$port" legacy Ωmega
expect 2 '' "orvant-peer: '€5' $outside" "$tool" --port "$port" legacy CHARGE €5
expect 1 '' "orvant-peer: no server at 127.0.0.1:$port" "$tool" --port "$port" signon 'Åsa' 'Grüße'
# Read whole, a command line reaches for the server.
expect 1 '' "orvant-peer: no server at 127.0.0.1:$port" "$tool" --port "$port" datalink 2:FLOW 2:LEVELS:3 0:PUMP
expect 1 '' "orvant-peer: no server at 127.0.0.1:$port" "$tool" --port "$port" --user ann --password secret station

# The bytes on the wire and back, every way a text enters: a server of one connection
# (peer_tool_server.py) takes the names and passwords as the program keeps them, in Latin-1
# (a password by its digest), and sends a text of its own in Latin-1, which the peer prints
# as the terminal reads it.
server_script=$(dirname "$0")/peer_tool_server.py
server_up() {
    [ -s "$out.port" ] || has_ended "$server"
}
wire() {  # wire MODE SENT PRINTED args...
    mode=$1 sent=$2 printed=$3
    shift 3
    step "$mode through a server: $*"
    rm -f "$out.port" "$out.got"
    "$python" "$server_script" "$mode" "$out.port" "$out.got" &
    server=$!
    # The server names its port once it listens, or ends.
    within "$start_seconds" server_up
    if [ ! -s "$out.port" ]; then
        echo "FAILED: $mode: the server did not start"
        failures=$((failures + 1))
        end_process "$server" 0
        return
    fi
    timeout "$run_seconds" "$tool" --port "$(cat "$out.port")" "$@" >"$out" 2>"$out.err" </dev/null
    # The server ends once it has answered, or gives up on its own socket's time-out.
    if ! within "$end_seconds" has_ended "$server"; then
        echo "FAILED: $*: the server did not end"
        failures=$((failures + 1))
    fi
    end_process "$server" 0
    got=$(cat "$out.got" 2>/dev/null)
    if [ "$got" != "$sent" ]; then
        echo "FAILED: $*: the server got '$got', not the Latin-1 '$sent'"
        failures=$((failures + 1))
    fi
    if ! grep -qxF "$printed" "$out"; then
        echo "FAILED: $*: the station's Latin-1 text is not printed as '$printed':"
        cat "$out"
        failures=$((failures + 1))
    fi
}
# The interpreter itself, asked once: a python3 on the path may be a launcher that costs
# more processor time at each start than the whole server.
if python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null) && [ -n "$python" ]; then
    sent='c57361 4772fcdf65'   # Åsa, Grüße
    wire station "$sent" '13 id=1 program=PUMP text=Åsa Nord' --user 'Åsa' --password 'Grüße' station
    wire signon "$sent" '13 id=1 program=PUMP text=Åsa Nord' signon 'Åsa' 'Grüße'
    wire datalink "$sent" '6 name=Åsa value=Åsa Nord' datalink '3:Åsa' '2:Grüße:2'
    wire legacy "$sent" '3 id=1 reply=1 text=Åsa Nord' legacy 'Åsa' 'Grüße'
else
    echo "python3 is missing: the bytes on the wire are not tested"
fi

if [ "$failures" != 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
