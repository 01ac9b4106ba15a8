#!/usr/bin/env bash
# The real program under Xvfb with no sound device (ALSA's default set to a card that does not
# exist): after its message the window opens half built, and every key, click and timer, and a
# second start, do nothing; it offers no media controls on the session bus, so none can reach the
# missing player; closing ends the program cleanly and leaves the settings file as it was.
# Run under dbus-run-session.
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: $0 <korvane> <e2e_x_input> <e2e_mpris>" >&2
    exit 2
fi
korvane=$1 input=$2 client=$3
source "$(dirname "$0")/alsa_env.sh"

e2e_env_setup
cat >"$HOME/.asoundrc" <<'ASOUND'
pcm.!default {
    type hw
    card 29
}
ctl.!default {
    type hw
    card 29
}
ASOUND
e2e_xvfb_start
mkdir "$E2E_DIR/app"
cp "$korvane" "$E2E_DIR/app/korvane"
e2e_write_settings "$E2E_DIR/app" 40 1 60
cp "$E2E_DIR/app/ZelvosMP3Player.dat" "$E2E_DIR/settings.before"

caption="Zelvo's MP3 Player"
x() { "$input" "$@" || e2e_fail "input: $*"; }

"$E2E_DIR/app/korvane" >"$E2E_DIR/player.log" 2>&1 &
player=$!
e2e_track_pid "$player"

# The message comes first, before the window; a machine whose sound PortAudio finds anyway cannot
# show the half-built window.
"$input" wait "$caption" 30 2>/dev/null || e2e_fail "no message box: $(cat "$E2E_DIR/player.log")"
if e2e_wait_window "$caption" 794x568 1 >/dev/null; then
    echo "SKIP: the audio layer started; no half-built window to try"
    exit 77
fi
x focus "$caption" key Return
e2e_wait_window "$caption" 794x568 30 >/dev/null || e2e_fail "no window after the message"
sleep 0.3
x focus "$caption"

# Every key the window handles, clicks on the display and the countdown, and time for the timers.
for k in space Return KP_Enter ctrl+s ctrl+n ctrl+o ctrl+d ctrl+Left F1 equal minus t Delete Up Down; do
    x key "$k" sleep 100
    e2e_alive "$player" || e2e_fail "the program died at key $k: $(tail -n 5 "$E2E_DIR/player.log")"
done
x click 200 97 click 300 170 click 500 150 click 420 400 click 150 300 sleep 1200
e2e_alive "$player" || e2e_fail "the program died at a click: $(tail -n 5 "$E2E_DIR/player.log")"
if "$input" wait "~Open" 0.3 2>/dev/null || "$input" wait "~Save" 0.3 2>/dev/null; then
    e2e_fail "a file dialog opened"
fi
echo "keys and clicks did nothing"

if "$client" wait 0.5 >/dev/null 2>&1; then
    "$client" call PlayPause >/dev/null 2>&1 || true
    sleep 0.3
    e2e_alive "$player" || e2e_fail "the program died at a media key: $(tail -n 5 "$E2E_DIR/player.log")"
    e2e_fail "a half-built window offers media controls"
fi
echo "no media controls on the bus"

rc=0
timeout 10 "$E2E_DIR/app/korvane" >"$E2E_DIR/second.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || e2e_fail "second copy exited with $rc"
sleep 0.5
e2e_alive "$player" || e2e_fail "the program died when a second copy started"
echo "a second start brought it forward and it lived"

x close "$caption"
e2e_wait_end "$player" "the program did not end after its window was closed"
e2e_reap "$player" || e2e_fail "the program ended with an error: $(tail -n 5 "$E2E_DIR/player.log")"
cmp -s "$E2E_DIR/settings.before" "$E2E_DIR/app/ZelvosMP3Player.dat" || e2e_fail "the settings file changed"
echo "closed cleanly; settings file untouched"
echo PASS
