#!/usr/bin/env bash
# Where the system refuses SCHED_FIFO, the audio layer asks RealtimeKit on the system bus for its
# output thread (after bounding its real-time threads as RealtimeKit wants), and the thread then runs
# real-time; where RealtimeKit is not there either, the file plays as ever at normal priority. The
# audio layer's player runs without CAP_SYS_NICE and RLIMIT_RTPRIO 0, on a private bus standing in
# for the system bus with e2e_fake_rtkit on it.
set -euo pipefail
[ $# -eq 4 ] || {
    echo "usage: $0 <e2e_play_file> <e2e_pacer> <e2e_compare> <e2e_fake_rtkit>" >&2
    exit 2
}
player=$1 pacer=$2 compare=$3 rtkit=$4
source "$(dirname "${BASH_SOURCE[0]}")/alsa_env.sh"
e2e_env_setup

# Without the capability and with no real-time allowance, SCHED_FIFO is refused even to root. Run in
# a subshell of its own, which becomes the program.
refused() { ulimit -r 0 && exec setpriv --bounding-set=-sys_nice --inh-caps=-sys_nice -- "$@"; }
if ! (refused true) 2>/dev/null; then
    echo "SKIP: cannot drop CAP_SYS_NICE here"
    exit 77
fi

export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system_bus
dbus-daemon --session --address="$DBUS_SYSTEM_BUS_ADDRESS" --nofork >"$E2E_DIR/dbus.log" 2>&1 &
e2e_track_pid $!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/system_bus" ] && break; sleep 0.02; done

ref=$E2E_DIR/ref.wav
"$compare" --make-wav "$ref" 3 || e2e_fail "cannot make the reference WAV"

# The scheduling policy of each of the player's threads, as "TID POLICY" (1 is SCHED_FIFO).
policies() {
    local task stat
    local -a fields
    for task in /proc/"$1"/task/*; do
        stat=$(cat "$task/stat" 2>/dev/null) || continue
        read -ra fields <<<"${stat##*) }"
        echo "${task##*/} ${fields[38]}"
    done
}

# Plays the file under refused(); after a second prints the player's threads' policies into
# $E2E_DIR/policies.$1 and its real-time limit into $E2E_DIR/limits.$1, then checks every sample.
play() {
    local name=$1 pid rc=0
    e2e_pacer_start "$pacer" "$E2E_DIR/capture.$name.raw"
    refused "$player" "$ref" 2>"$E2E_DIR/player.$name.log" &
    pid=$!
    e2e_track_pid "$pid"
    sleep 1
    policies "$pid" >"$E2E_DIR/policies.$name"
    grep 'Max realtime timeout' "/proc/$pid/limits" >"$E2E_DIR/limits.$name" || true
    e2e_reap "$pid" || rc=$?
    [ "$rc" -eq 0 ] || e2e_fail "$name: the player exited with $rc: $(cat "$E2E_DIR/player.$name.log")"
    e2e_pacer_wait 5 || e2e_fail "$name: the pacer did not finish cleanly"
    "$compare" "$E2E_DIR/capture.$name.raw" "$ref" >/dev/null || e2e_fail "$name: the captured samples differ"
}

# No RealtimeKit on the bus: normal priority, and the file plays whole.
play none
! grep -q ' 1$' "$E2E_DIR/policies.none" || e2e_fail "a thread runs real-time with nothing to grant it"

"$rtkit" >"$E2E_DIR/rtkit.log" 2>&1 &
e2e_track_pid $!
for _ in $(seq 100); do grep -q ready "$E2E_DIR/rtkit.log" && break; sleep 0.02; done
grep -q ready "$E2E_DIR/rtkit.log" || e2e_fail "the stand-in did not start: $(cat "$E2E_DIR/rtkit.log")"
play rtkit
asked=$(sed -n 's/^MakeThreadRealtime \([0-9]*\) \([0-9]*\)$/\1/p' "$E2E_DIR/rtkit.log")
[ -n "$asked" ] || e2e_fail "RealtimeKit was never asked"
grep -q "^$asked 1$" "$E2E_DIR/policies.rtkit" ||
    e2e_fail "thread $asked is not real-time: $(tr '\n' ' ' <"$E2E_DIR/policies.rtkit")"
grep -q '200000 *200000 *us' "$E2E_DIR/limits.rtkit" ||
    e2e_fail "the real-time limit RealtimeKit asks for is not set: $(cat "$E2E_DIR/limits.rtkit")"
echo "PASS: RealtimeKit asked for thread $asked at priority $(sed -n 's/^MakeThreadRealtime [0-9]* //p' "$E2E_DIR/rtkit.log")"
