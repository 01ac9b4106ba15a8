#!/usr/bin/env bash
# The real program under Xvfb against leftovers at the single-instance lock's name: whatever lies
# there (an empty file, junk, another host's lock, a folder), a start shows the window and a second
# start is sent to it. Run without XDG_RUNTIME_DIR too: the lock then lives in a folder of the
# user's own, never in the shared temporary folder itself. A start while the first copy shuts down
# must end with a window on the screen, never with none.
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 <korvane> <e2e_pacer>" >&2
    exit 2
fi
korvane=$1 pacer=$2
source "$(dirname "$0")/alsa_env.sh"

e2e_env_setup
e2e_xvfb_start
e2e_pacer_start "$pacer" "$E2E_DIR/out.raw" --hold
mkdir "$E2E_DIR/app"
cp "$korvane" "$E2E_DIR/app/korvane"
caption="Zelvo's MP3 Player"
name=ZelvosMP3Player_by_Zelvo
shared_tmp=$E2E_DIR/tmp
mkdir -m 1777 "$shared_tmp"

for leftover in empty junk other-host folder no-runtime-dir; do
    runtime=$XDG_RUNTIME_DIR
    rm -rf "${runtime:?}/$name" "$runtime/$name.lock"
    case $leftover in
    empty) : >"$runtime/$name.lock" ;;
    junk) echo junk >"$runtime/$name.lock" ;;
    other-host) printf '1\nkorvane\nsome-other-host\n' >"$runtime/$name.lock" ;;
    folder) mkdir -p "$runtime/$name.lock/x" ;;
    no-runtime-dir) runtime= ;;
    esac
    # env execs the program, so $! is the program itself.
    if [ -n "$runtime" ]; then
        with=(env XDG_RUNTIME_DIR="$runtime" TMPDIR="$shared_tmp")
    else
        with=(env -u XDG_RUNTIME_DIR TMPDIR="$shared_tmp")
    fi
    "${with[@]}" "$E2E_DIR/app/korvane" >"$E2E_DIR/$leftover.log" 2>&1 &
    first=$!
    e2e_track_pid "$first"
    e2e_wait_window "$caption" 794x568 30 >/dev/null || e2e_fail "$leftover: no window: $(cat "$E2E_DIR/$leftover.log")"
    rc=0
    "${with[@]}" timeout 10 "$E2E_DIR/app/korvane" >"$E2E_DIR/$leftover-second.log" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || e2e_fail "$leftover: the second copy exited with $rc"
    windows=$(xwininfo -root -tree | grep -F "\"$caption\"" | grep -c " 794x568+" || true)
    [ "$windows" -eq 1 ] || e2e_fail "$leftover: $windows windows after the second start"
    if [ -z "$runtime" ]; then
        own=$shared_tmp/korvane-$(id -u)
        [ -S "$own/$name" ] || e2e_fail "no socket in the user's own folder $own"
        [ "$(stat -c %a "$own")" = 700 ] || e2e_fail "$own is not 0700"
        [ -e "$shared_tmp/$name" ] && e2e_fail "the socket lies in the shared folder"
    fi
    kill -TERM "$first"
    e2e_reap "$first" || true
    echo "$leftover: one window, the second start sent to it"
done

rm -rf "${XDG_RUNTIME_DIR:?}/$name" "$XDG_RUNTIME_DIR/$name.lock"
for round in 1 2 3; do
    "$E2E_DIR/app/korvane" >"$E2E_DIR/closing-$round.log" 2>&1 &
    first=$!
    e2e_track_pid "$first"
    e2e_wait_window "$caption" 794x568 30 >/dev/null || e2e_fail "closing $round: no window: $(cat "$E2E_DIR/closing-$round.log")"
    kill -TERM "$first"
    "$E2E_DIR/app/korvane" >"$E2E_DIR/closing-$round-second.log" 2>&1 &
    second=$!
    e2e_track_pid "$second"
    e2e_wait_end "$first" "closing $round: the first copy did not end"
    e2e_reap "$first" || true
    e2e_wait_window "$caption" 794x568 30 >/dev/null ||
        e2e_fail "closing $round: no window after a start during the first copy's shut-down: $(cat "$E2E_DIR/closing-$round-second.log")"
    kill -TERM "$second"
    e2e_wait_end "$second" "closing $round: the second copy did not end"
    e2e_reap "$second" || true
done
echo "a start during the first copy's shut-down shows a window"

e2e_pacer_stop || true
echo PASS
