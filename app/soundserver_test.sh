#!/bin/sh
# Runs a test program's sound tests through a real audio output: a sound server of the test's
# own (pulseaudio), whose only output is a null sink, in a temporary folder of its own. The
# server and the program reach each other only through that folder's socket, named in
# PULSE_SERVER, so that neither meets the sound server of another session or of another run;
# nothing is started on demand (autospawn is off) and no session bus is asked for. Skipped
# (exit 77) where pulseaudio or pactl is missing (scripts/setup installs them), or where the
# server cannot start here; the program is told the server is its own by
# ORVANT_TEST_SOUND_SERVER, the file that holds its process's number by
# ORVANT_TEST_SOUND_SERVER_PID_FILE (a test may stop it and let it go on, or kill it), and a
# command that starts it again on the same socket by ORVANT_TEST_SOUND_SERVER_START.
#
#   soundserver_test.sh PROGRAM [ARGUMENT...]
set -eu

for tool in pulseaudio pactl; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "soundserver_test: $tool is not installed: skipped"
        exit 77
    fi
done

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
    # The server last started, here or by the test. A test that ended while it held the
    # server stopped leaves it stopped: it goes on to end.
    server=$(cat "$folder/server.pid" 2>/dev/null || true)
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

PULSE_SERVER=unix:$socket
PULSE_CLIENTCONFIG=$folder/client.conf
export PULSE_SERVER PULSE_CLIENTCONFIG

# The server's start, a command of its own that the test runs again once it killed the
# server: its home, runtime and state are the folder; it talks to no display and no bus; its
# number goes to server.pid. Up (exit 0) once pactl is answered; a server that ended, or
# never answers, cannot start here (exit 1).
cat >"$folder/start-server" <<EOF
#!/bin/sh
cd '$folder' || exit 1
env -u DISPLAY -u WAYLAND_DISPLAY HOME='$folder' XDG_RUNTIME_DIR='$folder/runtime' \\
    XDG_CONFIG_HOME='$folder/config' PULSE_RUNTIME_PATH='$folder/runtime' PULSE_STATE_PATH='$folder/state' \\
    DBUS_SESSION_BUS_ADDRESS='unix:path=$folder/no-bus' \\
    pulseaudio -n -F '$folder/server.pa' --daemonize=no --exit-idle-time=-1 --use-pid-file=no \\
    --disable-shm=yes --log-target=stderr >>'$folder/server.log' 2>&1 </dev/null &
server=\$!
echo \$server >'$folder/server.pid'
deadline=\$((\$(date +%s) + $start_seconds))
until timeout $try_seconds pactl info >/dev/null 2>&1; do
    if ! kill -0 \$server 2>/dev/null || [ "\$(date +%s)" -ge \$deadline ]; then
        exit 1
    fi
    sleep 0.1
done
EOF
chmod +x "$folder/start-server"
if ! "$folder/start-server"; then
    echo "soundserver_test: the sound server did not start here: skipped"
    cat "$folder/server.log"
    exit 77
fi

# A sanitizer build reports at its exit the leaks of the system's libraries that the sound
# layer reaches, which are not ours: the end-to-end tests' list suppresses them here too.
suppressions=$(cd "$(dirname "$0")/.." && pwd)/tests/e2e/lsan.supp
LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$suppressions:print_suppressions=0
export LSAN_OPTIONS

ORVANT_TEST_SOUND_SERVER=$PULSE_SERVER
ORVANT_TEST_SOUND_SERVER_PID_FILE=$folder/server.pid
ORVANT_TEST_SOUND_SERVER_START=$folder/start-server
export ORVANT_TEST_SOUND_SERVER ORVANT_TEST_SOUND_SERVER_PID_FILE ORVANT_TEST_SOUND_SERVER_START
"$@"
