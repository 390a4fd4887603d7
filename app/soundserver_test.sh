#!/bin/sh
# Runs a test program's sound tests through a real audio output: a sound server of the test's
# own (pulseaudio), whose only output is a null sink, in a temporary folder of its own. The
# server and the program reach each other only through that folder's socket, named in
# PULSE_SERVER, so that neither meets the sound server of another session or of another run;
# nothing is started on demand (autospawn is off) and no session bus is asked for. Skipped
# (exit 77) where pulseaudio or pactl is missing (scripts/setup installs them), or where the
# server cannot start here; the program is told the server is its own by
# ORVANT_TEST_SOUND_SERVER, and its process by ORVANT_TEST_SOUND_SERVER_PID (a test may
# stop it and let it go on).
#
#   soundserver_test.sh PROGRAM [ARGUMENT...]
set -eu

for tool in pulseaudio pactl; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "soundserver_test: $tool is not installed: skipped"
        exit 77
    fi
done

server=""

# Every wait here is bounded by the clock: the server gets a minute to take connections,
# each pactl tried meanwhile ten seconds, and the server ten seconds to end before it is
# killed. The test program's own run is bounded by its runner.
start_seconds=60
try_seconds=10
end_seconds=10

# shellcheck source=app/testprocesses.sh
. "$(dirname "$0")/testprocesses.sh"
folder=$(owned_folder orvant-sound-)

# shellcheck disable=SC2317  # called by the trap
stop() {
    # A test that ended while it held the server stopped leaves it stopped: it goes on to end.
    [ -n "$server" ] && kill -CONT "$server" 2>/dev/null
    [ -n "$server" ] && end_process "$server" "$end_seconds"
    rm -rf "$folder"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -m 700 "$folder/runtime" "$folder/state" "$folder/config"
socket=$folder/runtime/native
cat >"$folder/server.pa" <<EOF
load-module module-native-protocol-unix socket=$socket auth-anonymous=1
load-module module-null-sink sink_name=silence
set-default-sink silence
EOF
printf 'autospawn = no\n' >"$folder/client.conf"

# The server's home, runtime and state are the folder; it talks to no display and no bus.
(
    cd "$folder"
    exec env -u DISPLAY -u WAYLAND_DISPLAY HOME="$folder" XDG_RUNTIME_DIR="$folder/runtime" \
        XDG_CONFIG_HOME="$folder/config" PULSE_RUNTIME_PATH="$folder/runtime" PULSE_STATE_PATH="$folder/state" \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/no-bus" \
        pulseaudio -n -F "$folder/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --disable-shm=yes --log-target=stderr
) >"$folder/server.log" 2>&1 &
server=$!

PULSE_SERVER=unix:$socket
PULSE_CLIENTCONFIG=$folder/client.conf
export PULSE_SERVER PULSE_CLIENTCONFIG
# Up once pactl is answered; a server that ended, or never answers, cannot start here.
deadline=$(($(date +%s) + start_seconds))
until timeout "$try_seconds" pactl info >/dev/null 2>&1; do
    if has_ended "$server" || [ "$(date +%s)" -ge "$deadline" ]; then
        echo "soundserver_test: the sound server did not start here: skipped"
        cat "$folder/server.log"
        exit 77
    fi
    sleep 0.1
done

# A sanitizer build reports at its exit the leaks of the system's libraries that the sound
# layer reaches, which are not ours: the end-to-end tests' list suppresses them here too.
suppressions=$(cd "$(dirname "$0")/.." && pwd)/tests/e2e/lsan.supp
LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$suppressions:print_suppressions=0
export LSAN_OPTIONS

ORVANT_TEST_SOUND_SERVER=$PULSE_SERVER
ORVANT_TEST_SOUND_SERVER_PID=$server
export ORVANT_TEST_SOUND_SERVER ORVANT_TEST_SOUND_SERVER_PID
"$@"
