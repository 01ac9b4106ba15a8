#!/usr/bin/env bash
# "Open with" while the player runs, with the real program under Xvfb playing into the paced
# device: a later copy started with an .mp3 or an .m3u hands it to the first copy, which plays it as
# its own command line would (the list after Open's save question), and exits 0 once it was taken;
# under an open dialog the first copy cannot take it, and the later copy says so and exits non-zero.
# A .wav alone stays ignored, as on the first copy's own command line.
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: $0 <korvane> <e2e_pacer> <e2e_fixture> <e2e_x_input>" >&2
    exit 2
fi
korvane=$1 pacer=$2 fixture=$3 input=$4
source "$(dirname "$0")/alsa_env.sh"

e2e_env_setup
e2e_xvfb_start
mkdir "$E2E_DIR/app" "$E2E_DIR/music"
cp "$korvane" "$E2E_DIR/app/korvane"
e2e_write_settings "$E2E_DIR/app" 100 0
music=$E2E_DIR/music
"$fixture" wav "$music/first.wav" 60 440 || e2e_fail "cannot make a WAV"
"$fixture" wav "$music/second.wav" 60 660 || e2e_fail "cannot make a WAV"
"$fixture" mp3 "$music/my song.mp3" "$E2E_DIR/ref.wav" 30 || e2e_fail "cannot make an MP3"
printf '#EXTM3U\r\n#EXTINF:60,First\r\n%s\r\n' "$music/first.wav" >"$music/first.m3u"
printf '#EXTM3U\r\n#EXTINF:60,Second\r\n%s\r\n' "$music/second.wav" >"$music/second.m3u"

out=$E2E_DIR/out.raw
caption="Zelvo's MP3 Player"
x() { "$input" "$@" || e2e_fail "input: $*"; }
# The tone of the last 0.3 s the device received, in Hz, from the left channel's zero crossings.
tone() {
    tail -c 52920 "$out" | od -An -v -td2 -w4 |
        awk '{ s = $1; if (n > 0 && ((p < 0 && s >= 0) || (p >= 0 && s < 0))) c++; p = s; n++ }
             END { printf "%d\n", n ? c / 2 / (n / 44100) + 0.5 : 0 }'
}
near() { # WHAT EXPECTED ACTUAL TOLERANCE
    (($3 >= $2 - $4 && $3 <= $2 + $4)) || e2e_fail "$1: expected $2 +- $4, got $3"
}
# Starts a later copy in the music folder with ARGS; its exit code goes to $rc, its stderr to FILE.
later() { # FILE ARGS...
    local file=$1
    shift
    rc=0
    (cd "$music" && timeout 15 "$E2E_DIR/app/korvane" "$@") >"$file" 2>&1 || rc=$?
}
windows() { xwininfo -root -tree | grep -F "\"$caption\"" | grep -c " 794x568+" || true; }

e2e_pacer_start "$pacer" "$out" --hold
(cd "$music" && exec "$E2E_DIR/app/korvane" first.m3u) >>"$E2E_DIR/player.log" 2>&1 &
player=$!
e2e_track_pid "$player"
e2e_wait_window "$caption" 794x568 20 >/dev/null || e2e_fail "no window: $(cat "$E2E_DIR/player.log")"
x focus "$caption" sleep 800
near "the first copy's own list" 440 "$(tone)" 10

# ---- An MP3 named relative to the later copy's folder plays once, replacing what played.
later "$E2E_DIR/mp3.log" "my song.mp3"
[ "$rc" -eq 0 ] || e2e_fail "the later copy with an MP3 exited with $rc: $(cat "$E2E_DIR/mp3.log")"
x sleep 1000
near "the MP3 handed over" 523 "$(tone)" 10
[ "$(windows)" -eq 1 ] || e2e_fail "$(windows) windows after the later start"
echo "an .mp3 handed over: played once, exit 0"

# ---- A list is opened and played; a .wav alone changes nothing.
later "$E2E_DIR/m3u.log" second.m3u
[ "$rc" -eq 0 ] || e2e_fail "the later copy with a list exited with $rc: $(cat "$E2E_DIR/m3u.log")"
x sleep 1000
near "the list handed over" 660 "$(tone)" 10
later "$E2E_DIR/wav.log" first.wav
[ "$rc" -eq 0 ] || e2e_fail "the later copy with a .wav exited with $rc"
x sleep 600
near "a .wav alone is ignored" 660 "$(tone)" 10
echo "an .m3u handed over: opened and played; a .wav ignored"

# ---- Under an open dialog the file cannot be taken: the later copy says so.
x key ctrl+o sleep 800
later "$E2E_DIR/busy.log" "my song.mp3"
[ "$rc" -ne 0 ] || e2e_fail "the later copy reported success while the first copy showed a dialog"
grep -qF "did not open" "$E2E_DIR/busy.log" || e2e_fail "no reason on stderr: $(cat "$E2E_DIR/busy.log")"
x key Escape sleep 600
near "nothing taken under the dialog" 660 "$(tone)" 10
echo "under a dialog: refused, exit $rc: $(cat "$E2E_DIR/busy.log")"

# ---- A changed playlist: Open's save question comes first; No opens and plays the list.
x key t sleep 300 # tags the entry: the playlist is changed
later "$E2E_DIR/question.log" first.m3u
[ "$rc" -eq 0 ] || e2e_fail "the later copy with a list exited with $rc: $(cat "$E2E_DIR/question.log")"
x sleep 800
near "the list waits for the save question" 660 "$(tone)" 10
x key n sleep 1000
near "the list after No" 440 "$(tone)" 10
echo "a changed playlist: the save question first, then the list plays"

kill "$player" 2>/dev/null || true
e2e_reap "$player" || true
e2e_pacer_stop || true
echo PASS
