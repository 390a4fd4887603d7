# shellcheck shell=sh
# The waits of the test scripts that start servers of their own (sourced, never run): every
# wait bounded by the clock, however busy the machine.

# Waits until the command succeeds, at most that many seconds by the clock.
within() {
    deadline=$(($(date +%s) + $1))
    shift
    until "$@"; do
        if [ "$(date +%s)" -ge "$deadline" ]; then
            return 1
        fi
        sleep 0.1
    done
}

# Whether the process has ended (gone, or ended and not yet reaped).
has_ended() {
    state=$(sed 's/.*) \(.\).*/\1/' "/proc/$1/stat" 2>/dev/null) || return 0
    [ "$state" = Z ]
}

# Ends a process of ours: asked first, killed when it does not end within that many seconds.
end_process() {
    kill "$1" 2>/dev/null || return 0
    within "$2" has_ended "$1" || kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null || true
}

# A new temporary folder of the script's own, named PREFIX, the script's process number and a
# unique part, printed. The folders of that prefix whose process is gone are removed first: a
# run killed outright (ctest's time-out kills a test and every process below it) can remove
# nothing itself. The end-to-end tests' own rule does both (tests/e2e/ownedfolders.py).
owned_folder() {
    # The sourcing script lives somewhere below the source tree's top, where the rule is.
    top=$(dirname "$0")
    until [ -f "$top/tests/e2e/ownedfolders.py" ]; do
        [ "$(cd "$top" && pwd)" != / ] || return 1
        top=$top/..
    done
    python3 "$top/tests/e2e/ownedfolders.py" "$1" "$$"
}
