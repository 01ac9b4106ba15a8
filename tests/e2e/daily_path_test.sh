#!/usr/bin/env bash
# The user's daily path with the real program under Xvfb, driven by clicks and keys: a first start
# in a fresh folder, two files added through the file dialog, effects and the 15 kHz display on, the
# volume raised by keys, play, the playlist saved, the window closed; then a second start must show
# the same switches, knobs and faders, reopen the playlist and play it.
set -euo pipefail
if [ $# -ne 5 ]; then
    echo "usage: $0 <korvane> <e2e_pacer> <e2e_screenshot> <e2e_fixture> <e2e_x_input>" >&2
    exit 2
fi
korvane=$1 pacer=$2 screenshot=$3 fixture=$4 input=$5
source "$(dirname "$0")/alsa_env.sh"

e2e_env_setup
e2e_xvfb_start
mkdir "$E2E_DIR/app" "$E2E_DIR/music"
cp "$korvane" "$E2E_DIR/app/korvane"
"$fixture" mp3 "$E2E_DIR/music/first.mp3" "$E2E_DIR/first-ref.wav" 6 || e2e_fail "cannot make the MP3"
"$fixture" wav "$E2E_DIR/music/second.wav" 6 660 || e2e_fail "cannot make the WAV"

caption="Zelvo's MP3 Player"
x() { "$input" "$@" || e2e_fail "input: $*"; }

start_player() {
    "$E2E_DIR/app/korvane" >>"$E2E_DIR/player.log" 2>&1 &
    player=$!
    e2e_track_pid "$player"
    e2e_wait_window "$caption" 794x568 30 >/dev/null || e2e_fail "no window: $(cat "$E2E_DIR/player.log")"
    sleep 0.5
    x focus "$caption"
}

# Asks the window to close and waits for the program to end by itself.
close_player() {
    x close "$caption"
    e2e_wait_end "$player" "the program did not end after its window was closed"
    e2e_reap "$player" || e2e_fail "the program ended with an error: $(tail -n 5 "$E2E_DIR/player.log")"
}

# Picks one file in the file dialog ("Open" or "Save As") that a button or key has opened.
choose_file() {
    local kind=$1 path=$2
    x wait "~$kind" 10 sleep 300
    x type "$path" key Return sleep 300
}

# The largest absolute sample in a raw S16 capture from byte OFFSET on.
peak() {
    tail -c +$(($2 + 1)) "$1" | od -An -v -td2 -w2 | awk '{ a = $1 < 0 ? -$1 : $1; if (a > m) m = a } END { print m + 0 }'
}

lamp_lit() { # NAME X,Y
    local line hex
    line=$("$screenshot" "$E2E_DIR/lamp.png" "$2") || e2e_fail "screenshot failed"
    hex=${line#* #}
    (($((16#${hex:2:2})) > 150 && $((16#${hex:2:2})) > $((16#${hex:0:2})) + 40)) || e2e_fail "$1 lamp is not lit (#$hex)"
}
lamp_dark() { # NAME X,Y
    local line hex
    line=$("$screenshot" "$E2E_DIR/lamp.png" "$2") || e2e_fail "screenshot failed"
    hex=${line#* #}
    (($((16#${hex:2:2})) < 150)) || e2e_fail "$1 lamp is lit (#$hex)"
}

e2e_pacer_start "$pacer" "$E2E_DIR/out.raw" --hold

# ---- First start: build the list, switch things on, play, save, close -------------------------
start_player
[ -e "$E2E_DIR/app/ZelvosMP3Player.dat" ] && e2e_fail "a settings file before the first close"
x click 43 206 # add media files
choose_file Open "$E2E_DIR/music/first.mp3"
x click 43 206
choose_file Open "$E2E_DIR/music/second.wav"
x focus "$caption"
x click 739 159 # effects on
x click 398 130 # display: 3.7 kHz -> 15 kHz
for _ in $(seq 40); do x key equal; done
x key Home key space sleep 1500
[ -s "$E2E_DIR/out.raw" ] || e2e_fail "nothing reached the sound device"
lamp_lit play 501,130
x key ctrl+s
choose_file Save "$E2E_DIR/music/daily.m3u"
[ -s "$E2E_DIR/music/daily.m3u" ] || e2e_fail "the playlist was not saved"
grep -q 'first.mp3' "$E2E_DIR/music/daily.m3u" && grep -q 'second.wav' "$E2E_DIR/music/daily.m3u" ||
    e2e_fail "the saved playlist lacks an entry: $(cat "$E2E_DIR/music/daily.m3u")"
sleep 0.3
"$screenshot" "$E2E_DIR/before.png" >/dev/null || e2e_fail "screenshot failed"
first_peak=$(peak "$E2E_DIR/out.raw" 0)
((first_peak > 100)) || e2e_fail "the first run played silence (peak $first_peak)"
lamp_lit play 501,130 # closing while a track plays
close_player
[ -s "$E2E_DIR/app/ZelvosMP3Player.dat" ] || e2e_fail "no settings file after closing"
echo "first run: two files added, effects and 15 kHz on, volume up, played (peak $first_peak), list saved"

# ---- Second start: everything as it was, the list reopened and playable -----------------------
heard=$(stat -c %s "$E2E_DIR/out.raw")
start_player
"$screenshot" "$E2E_DIR/after.png" >/dev/null || e2e_fail "screenshot failed"
# Lamps of the switches, the volume and balance knobs, the ten faders, the playlist's name.
"$screenshot" --same "$E2E_DIR/before.png" "$E2E_DIR/after.png" \
    116,11,90,25 386,50,20,70 605,32,20,60 726,118,20,20 479,203,297,121 408,346,360,200 33,158,184,24 ||
    e2e_fail "the second start does not look like the first one did (shots kept in $E2E_DIR)"
lamp_lit effects 738,130
lamp_lit "15 kHz" 398,107
lamp_dark "3.7 kHz" 398,84
lamp_dark play 501,130
x key space sleep 1500
lamp_lit play 501,130
second_peak=$(peak "$E2E_DIR/out.raw" "$heard")
((second_peak > 100)) || e2e_fail "the reopened list played silence (peak $second_peak)"
close_player
echo "second run: switches, knobs, faders and list restored; played (peak $second_peak)"
e2e_pacer_stop || true
echo PASS
