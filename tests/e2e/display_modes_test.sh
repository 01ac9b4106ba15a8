#!/usr/bin/env bash
# The display window through its mode cycle with the real program under Xvfb: while a file plays and
# while it is paused, every click of the mode button must leave the whole window showing the new
# mode's picture, with nothing of the one before.
set -euo pipefail
if [ $# -ne 5 ]; then
    echo "usage: $0 <korvane> <e2e_pacer> <e2e_screenshot> <e2e_fixture> <e2e_x_input>" >&2
    exit 2
fi
korvane=$1 pacer=$2 screenshot=$3 fixture=$4 input=$5
source "$(dirname "$0")/alsa_env.sh"

e2e_env_setup
e2e_xvfb_start
mkdir "$E2E_DIR/app"
cp "$korvane" "$E2E_DIR/app/korvane"
"$fixture" mp3 "$E2E_DIR/tone.mp3" "$E2E_DIR/tone-ref.wav" 20 || e2e_fail "cannot make the MP3"
e2e_pacer_start "$pacer" "$E2E_DIR/out.raw" --hold

caption="Zelvo's MP3 Player"
x() { "$input" "$@" || e2e_fail "input: $*"; }
"$E2E_DIR/app/korvane" "$E2E_DIR/tone.mp3" >"$E2E_DIR/player.log" 2>&1 &
player=$!
e2e_track_pid "$player"
e2e_wait_window "$caption" 794x568 30 >/dev/null || e2e_fail "no window: $(cat "$E2E_DIR/player.log")"
x focus "$caption"

# The display's visible pixels start at 35,53 on the screen (the window sits at 0,0).
expect_mode() { # MODE WHEN
    local shot="$E2E_DIR/shot-$2-$1.png" report
    "$screenshot" "$shot" >/dev/null || e2e_fail "screenshot failed"
    report=$("$screenshot" --check "$1" "$shot" 35,53) ||
        e2e_fail "$2: the display does not show the $1 picture (shot kept as $shot with E2E_KEEP=1):
$report"
    echo "$2: $1 shown"
}
# A press within the double-click time (Qt's 400 ms) of the one before is the second half of a
# double click, which runs a button's command once: leave more than that between clicks.
next_mode() { x sleep 450 click 398 130 sleep 300; }

sleep 1
expect_mode 4k playing
next_mode
expect_mode 15k playing
next_mode
sleep 0.3 # the envelope scan of the file
expect_mode envelope playing
next_mode
expect_mode 4k playing
next_mode
expect_mode 15k playing

x key space sleep 300 # pause
next_mode
expect_mode envelope paused
next_mode
expect_mode 4k paused
next_mode
expect_mode 15k paused
next_mode
expect_mode envelope paused
x key space sleep 300 # play on
next_mode
expect_mode 4k "playing again"

kill "$player" 2>/dev/null || true
e2e_reap "$player" || true
e2e_pacer_stop || true
echo PASS
