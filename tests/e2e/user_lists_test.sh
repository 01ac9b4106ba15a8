#!/usr/bin/env bash
# The user's own lists with the real program under Xvfb: a list that is a FIFO lets the start go on
# with a message; a list whose title and path hold commas plays from the command line; Escape at
# the quit prompt keeps the window open with the unsaved list, and No then closes without saving.
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: $0 <korvane> <e2e_pacer> <e2e_fixture> <e2e_x_input>" >&2
    exit 2
fi
korvane=$1 pacer=$2 fixture=$3 input=$4
source "$(dirname "$0")/alsa_env.sh"

e2e_env_setup
e2e_xvfb_start
music="$E2E_DIR/music, old"
mkdir "$E2E_DIR/app" "$music"
cp "$korvane" "$E2E_DIR/app/korvane"
e2e_write_settings "$E2E_DIR/app" 80 0
song="$music/Smith, John - Song.mp3"
"$fixture" mp3 "$song" "$E2E_DIR/ref.wav" 6 || e2e_fail "cannot make the MP3"
list="$music/commas.m3u"
printf '#EXTM3U\r\n#EXTINF:6,Smith, John - Song\r\n%s\r\n' "$song" >"$list"
cp "$list" "$E2E_DIR/list-before"
mkfifo "$E2E_DIR/fifo.m3u"

caption="Zelvo's MP3 Player"
x() { "$input" "$@" || e2e_fail "input: $*"; }

start_player() {
    "$E2E_DIR/app/korvane" "$@" >>"$E2E_DIR/player.log" 2>&1 &
    player=$!
    e2e_track_pid "$player"
}

# How many of the program's message boxes are on the screen: its viewable windows but the main one
# (and the hidden 1 x 1 one Qt keeps).
boxes() {
    local id n=0
    for id in $(xwininfo -root -tree | grep -F "\"$caption\"" | grep -vF " 794x568+" | grep -vF " 1x1+" | awk '{print $1}'); do
        xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && n=$((n + 1))
    done
    echo "$n"
}

# Waits up to 10 s until N message boxes are on the screen.
wait_boxes() {
    local i
    for i in $(seq 100); do
        [ "$(boxes)" = "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

# The largest absolute sample in a raw S16 capture from byte OFFSET on.
peak() {
    tail -c +$(($2 + 1)) "$1" | od -An -v -td2 -w2 | awk '{ a = $1 < 0 ? -$1 : $1; if (a > m) m = a } END { print m + 0 }'
}

e2e_pacer_start "$pacer" "$E2E_DIR/out.raw" --hold

# ---- A FIFO named on the command line: a message, not a start that waits for a writer ----------
start_player "$E2E_DIR/fifo.m3u"
wait_boxes 1 || e2e_fail "no message about the FIFO: $(cat "$E2E_DIR/player.log")"
x sleep 300 key Return
wait_boxes 0 || e2e_fail "the message about the FIFO stays"
e2e_wait_window "$caption" 794x568 20 >/dev/null || e2e_fail "no window after the FIFO: $(cat "$E2E_DIR/player.log")"
x close "$caption"
e2e_wait_end "$player" "the program did not end after its window was closed"
e2e_reap "$player" || e2e_fail "the program ended with an error: $(tail -n 5 "$E2E_DIR/player.log")"
echo "a FIFO as the list: the window came, with a message"

# ---- Commas in the title and the path: the entry plays ----------------------------------------
heard=$(stat -c %s "$E2E_DIR/out.raw")
start_player "$list"
e2e_wait_window "$caption" 794x568 20 >/dev/null || e2e_fail "no window: $(cat "$E2E_DIR/player.log")"
sleep 1.5
[ "$(boxes)" = 0 ] || e2e_fail "a message instead of the entry with commas playing"
played=$(peak "$E2E_DIR/out.raw" "$heard")
((played > 100)) || e2e_fail "the entry with commas was not played (peak $played)"
echo "commas in title and path: played (peak $played)"

# ---- Escape at the quit prompt keeps the window and the list ----------------------------------
x focus "$caption" click 500 355 sleep 200 key t sleep 200 # tag the entry: the list is changed
x close "$caption"
wait_boxes 1 || e2e_fail "no question about the changed list at close"
x sleep 300 key Escape
wait_boxes 0 || e2e_fail "the question stays after Escape"
sleep 0.5
e2e_alive "$player" || e2e_fail "Escape at the quit prompt closed the program"
e2e_wait_window "$caption" 794x568 5 >/dev/null || e2e_fail "Escape at the quit prompt closed the window"
x focus "$caption" close "$caption"
wait_boxes 1 || e2e_fail "no question at the second close"
x sleep 300 key n
e2e_wait_end "$player" "the program did not end after No at the quit prompt"
e2e_reap "$player" || e2e_fail "the program ended with an error: $(tail -n 5 "$E2E_DIR/player.log")"
cmp -s "$list" "$E2E_DIR/list-before" || e2e_fail "No at the quit prompt changed the list: $(cat -A "$list")"
echo "quit prompt: Escape kept the window, No closed without saving"
e2e_pacer_stop || true
echo PASS
