#!/bin/sh
# Runs a test program's window tests under a real X server with a window manager (Xvfb and
# openbox), where a window gets a frame and a title bar of the window manager's own: the
# off-screen platform of the other tests reports none. Skipped (exit 77) where those tools
# are missing (scripts/setup installs them).
#
#   windowmanager_test.sh PROGRAM [ARGUMENT...]
set -eu

# The server, the window manager and the test program meet only each other: the script runs
# again in namespaces of its own, with an X socket folder of its own (tests/e2e/isolation.py,
# which says so and runs it as it is where the system gives none).
if [ -z "${ORVANT_E2E_ISOLATED:-}" ] && command -v python3 >/dev/null 2>&1; then
    exec python3 "$(cd "$(dirname "$0")/.." && pwd)/tests/e2e/isolation.py" sh "$0" "$@"
fi

for tool in Xvfb openbox xprop; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "windowmanager_test: $tool is not installed: skipped"
        exit 77
    fi
done

server=""
manager=""

# Every wait here is bounded by the clock, however busy the machine (the test program's own
# run is bounded by its runner): the server and the window manager get a minute to start,
# each outside command tried meanwhile gets ten seconds (an xprop whose server never
# answers is ended), and each of the two gets ten seconds to end before it is killed.
start_seconds=60
try_seconds=10
end_seconds=10

# shellcheck source=app/testprocesses.sh
. "$(dirname "$0")/testprocesses.sh"
folder=$(owned_folder orvant-wm-)

# shellcheck disable=SC2317  # called by the trap
stop() {
    [ -n "$manager" ] && end_process "$manager" "$end_seconds"
    [ -n "$server" ] && end_process "$server" "$end_seconds"
    rm -rf "$folder"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server picks a free display and writes its number once it takes connections.
: >"$folder/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$folder/display" 2>"$folder/xvfb.log" &
server=$!
if ! within "$start_seconds" test -s "$folder/display"; then
    echo "windowmanager_test: Xvfb did not start" >&2
    cat "$folder/xvfb.log" >&2
    exit 1
fi
DISPLAY=:$(cat "$folder/display")
export DISPLAY

# The window manager's title bar is taller than the style's (openbox's own theme, with
# more room around the title), as some desktops' are: the program must learn it from the
# frame. The theme lives in the run's folder.
theme=/usr/share/themes/Clearlooks/openbox-3/themerc
if [ ! -f "$theme" ]; then
    echo "windowmanager_test: openbox's theme $theme is missing: skipped"
    exit 77
fi
mkdir -p "$folder/themes/Tall/openbox-3"
sed 's/^padding.height:.*/padding.height: 8/' "$theme" >"$folder/themes/Tall/openbox-3/themerc"
cat >"$folder/rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><name>Tall</name></theme>
</openbox_config>
XML
start_manager() {
    XDG_DATA_HOME=$folder openbox --config-file "$folder/rc.xml" >>"$folder/openbox.log" 2>&1 &
    manager=$!
}
start_manager
# The window manager is up once it names its check window on the root window. One that
# ended before it did (it could not open the display, say, on a machine too busy to serve
# its first connection in time) is started again, within the same minute.
managing() {
    if has_ended "$manager"; then
        wait "$manager" 2>/dev/null || true
        start_manager
        return 1
    fi
    timeout "$try_seconds" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}
if ! within "$start_seconds" managing; then
    echo "windowmanager_test: openbox did not start on $DISPLAY" >&2
    cat "$folder/openbox.log" "$folder/xvfb.log" >&2
    exit 1
fi

# A sanitizer build reports at its exit the leaks of the desktop's system libraries that the
# X11 platform reaches, which are not ours: the end-to-end tests' list suppresses them here
# too, without a table of what it suppressed. Our own leaks are still reported.
suppressions=$(cd "$(dirname "$0")/.." && pwd)/tests/e2e/lsan.supp
LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$suppressions:print_suppressions=0
export LSAN_OPTIONS
QT_QPA_PLATFORM=xcb "$@"
