#!/usr/bin/env bash
# The real program under Xvfb, playing into ALSA's file device, whose far end misbehaves:
#  - the pipe's reader is killed mid-play: the program lives on and closes normally, settings written;
#  - the reader stops taking sound (SIGSTOP): the window still answers keys (the volume raised while
#    the device stalls is in the settings written at the end) and SIGTERM ends the program.
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: $0 <korvane> <e2e_pacer> <e2e_fixture> <e2e_x_input>" >&2
    exit 2
fi
korvane=$1 pacer=$2 fixture=$3 input=$4
source "$(dirname "$0")/alsa_env.sh"

e2e_env_setup
e2e_xvfb_start
caption="Zelvo's MP3 Player"
"$fixture" mp3 "$E2E_DIR/song.mp3" "$E2E_DIR/song-ref.wav" 20 || e2e_fail "cannot make an MP3"

# The volume field of the settings file: after place, faders, four empty texts and the hints flag.
volume_in() { od -An -t d4 -j 69 -N 4 "$1" | tr -d ' '; }

for fault in killed stalled; do
    app=$E2E_DIR/app-$fault
    mkdir "$app"
    cp "$korvane" "$app/korvane"
    e2e_write_settings "$app" 10 0
    touch -d '2001-01-01' "$app/ZelvosMP3Player.dat"
    e2e_pacer_start "$pacer" "$E2E_DIR/$fault.raw"
    reader=$E2E_PACER_PID
    "$app/korvane" "$E2E_DIR/song.mp3" >"$E2E_DIR/$fault.log" 2>&1 &
    player=$!
    e2e_track_pid "$player"
    e2e_wait_window "$caption" 794x568 30 >/dev/null || e2e_fail "$fault: no window: $(cat "$E2E_DIR/$fault.log")"
    # Playing: the reader has had sound.
    for _ in $(seq 100); do
        [ "$(stat -c %s "$E2E_DIR/$fault.raw" 2>/dev/null || echo 0)" -gt 176400 ] && break
        sleep 0.05
    done
    [ "$(stat -c %s "$E2E_DIR/$fault.raw")" -gt 176400 ] || e2e_fail "$fault: nothing played: $(cat "$E2E_DIR/$fault.log")"
    # The pacer runs under timeout: the pacer itself is its child.
    pacer_pid=$(pgrep -P "$reader" | head -n 1)
    [ -n "$pacer_pid" ] || e2e_fail "$fault: no pacer"
    case $fault in
    killed) kill -KILL "$pacer_pid" ;;
    stalled)
        kill -STOP "$pacer_pid"
        sleep 0.5 # the pipe fills and the device's writes wait
        ;;
    esac
    sleep 0.5
    e2e_alive "$player" || e2e_fail "$fault: the program died: $(cat "$E2E_DIR/$fault.log")"
    "$input" focus "$caption" || e2e_fail "$fault: cannot focus"
    # Pause and play again, then raise the volume: each key waits on the device at most briefly.
    "$input" key space || e2e_fail "$fault: cannot type"
    "$input" key space || e2e_fail "$fault: cannot type"
    for _ in 1 2 3 4 5; do "$input" key equal || e2e_fail "$fault: cannot type"; done
    sleep 0.5
    e2e_alive "$player" || e2e_fail "$fault: the program died: $(cat "$E2E_DIR/$fault.log")"
    kill -TERM "$player"
    e2e_wait_end "$player" "$fault: SIGTERM did not end the program"
    rc=0
    e2e_reap "$player" || rc=$?
    [ "$rc" -eq 0 ] || e2e_fail "$fault: the program ended with $rc: $(cat "$E2E_DIR/$fault.log")"
    [ "$(stat -c %Y "$app/ZelvosMP3Player.dat")" -gt 1000000000 ] ||
        e2e_fail "$fault: the settings were not written: $(cat "$E2E_DIR/$fault.log")"
    volume=$(volume_in "$app/ZelvosMP3Player.dat")
    ((volume > 10)) || e2e_fail "$fault: the keys went unanswered (volume $volume): $(cat "$E2E_DIR/$fault.log")"
    echo "$fault: the program lived, answered its keys (volume $volume) and closed with its settings written"
    kill -KILL "$pacer_pid" 2>/dev/null || true
    e2e_reap "$reader" || true
done
echo PASS
