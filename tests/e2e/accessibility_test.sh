#!/usr/bin/env bash
# The window as a screen reader and a keyboard user get it (run under dbus-run-session): the real
# program under Xvfb on the AT-SPI bus, read and driven with pyatspi, the client Orca is built on,
# playing a list into the paced device. Every control must be named, with its role, its action or
# its value; Stop pressed through AT-SPI must be heard; Volume set through its value must move the
# knob and the level; the playlist must read row by row and play from its table; the focus and the
# cursor must be announced, the countdown not every second; and the keyboard's walk through the
# window must leave no pixel changed.
set -euo pipefail
if [ $# -ne 6 ]; then
    echo "usage: $0 <korvane> <e2e_pacer> <e2e_screenshot> <e2e_fixture> <e2e_x_input> <atspi_client.py>" >&2
    exit 2
fi
korvane=$1 pacer=$2 screenshot=$3 fixture=$4 input=$5 client_py=$6
source "$(dirname "$0")/alsa_env.sh"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || e2e_fail "no session bus: run under dbus-run-session"
# Debian's own Python, which has pyatspi; not whatever python3 comes first on the path.
python=/usr/bin/python3
"$python" -c 'import pyatspi' 2>/dev/null || e2e_fail "python3-pyatspi is not installed (scripts/setup installs it)"
[ -x /usr/libexec/at-spi-bus-launcher ] || e2e_fail "at-spi2-core is not installed (scripts/setup installs it)"

e2e_env_setup
e2e_xvfb_start
mkdir "$E2E_DIR/app"
cp "$korvane" "$E2E_DIR/app/korvane"
e2e_write_settings "$E2E_DIR/app" 100 0
"$fixture" wav "$E2E_DIR/first.wav" 20 440 || e2e_fail "cannot make a WAV"
"$fixture" wav "$E2E_DIR/second.wav" 20 660 || e2e_fail "cannot make a WAV"
printf '#EXTM3U\r\n#EXTINF:8,First\r\n%s\r\n#EXTINF:8,Second\r\n%s\r\n#EXTINF:3,Gone\r\n%s\r\n' \
    "$E2E_DIR/first.wav" "$E2E_DIR/second.wav" "$E2E_DIR/gone.wav" >"$E2E_DIR/list.m3u"

out=$E2E_DIR/out.raw
caption="Zelvo's MP3 Player"
atspi() { timeout 20 "$python" "$client_py" "$@" || e2e_fail "atspi_client $*"; }
x() { "$input" "$@" || e2e_fail "input: $*"; }
expect() { # WHAT EXPECTED ACTUAL
    [ "$3" = "$2" ] || e2e_fail "$1: expected '$2', got '$3'"
}
heard_bytes() { stat -c %s "$out"; }
# The tone of the last 0.3 s the device received, in Hz, from the left channel's zero crossings.
tone() {
    tail -c 52920 "$out" | od -An -v -td2 -w4 |
        awk '{ s = $1; if (n > 0 && ((p < 0 && s >= 0) || (p >= 0 && s < 0))) c++; p = s; n++ }
             END { printf "%d\n", n ? c / 2 / (n / 44100) + 0.5 : 0 }'
}
# The largest absolute sample the device received after byte OFFSET (to byte END when given).
peak_since() {
    tail -c +$(($1 + 1)) "$out" | head -c "${2:-999999999}" | od -An -v -td2 -w2 |
        awk '{ a = $1 < 0 ? -$1 : $1; if (a > m) m = a } END { print m + 0 }'
}
near() { # WHAT EXPECTED ACTUAL TOLERANCE
    (($3 >= $2 - $4 && $3 <= $2 + $4)) || e2e_fail "$1: expected $2 +- $4, got $3"
}
# Records what the player announces while the commands after `--` run.
listen_while() { # SECONDS FILE -- COMMAND...
    local seconds=$1 file=$2 listener
    shift 3
    timeout 30 "$python" "$client_py" listen "$seconds" >"$file" 2>&1 &
    listener=$!
    for _ in $(seq 100); do
        grep -q '^listening' "$file" && break
        sleep 0.05
    done
    sleep 0.3 # the bus hands the new listener to the player
    "$@"
    wait "$listener" || e2e_fail "the listener failed: $(cat "$file")"
}
# All of the screen but the clock, which moves every second.
unchanged() { # A.png B.png
    "$screenshot" --same "$1" "$2" 0,0,794,11 0,0,259,568 381,0,413,568 259,37,122,531
}
# The same but for the playlist (33,228 347x317), where the keyboard's mark rings the cursor's row.
unchanged_but_list() { # A.png B.png
    "$screenshot" --same "$1" "$2" 0,0,794,11 0,0,33,568 381,0,413,568 33,0,226,228 259,37,122,191 \
        33,545,348,23
}

e2e_pacer_start "$pacer" "$out" --hold
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$E2E_DIR/app/korvane" "$E2E_DIR/list.m3u" >>"$E2E_DIR/player.log" 2>&1 &
player=$!
e2e_track_pid "$player"
e2e_wait_window "$caption" 794x568 20 >/dev/null || e2e_fail "no window: $(cat "$E2E_DIR/player.log")"
atspi wait 20
x focus "$caption" sleep 500
near "tone at start" 440 "$(tone)" 10

# ---- Every control named, with its role, its action and the keys of its command, or its value.
atspi dump >"$E2E_DIR/tree.txt"
while IFS= read -r want; do
    case $want in
    "= "*) grep -qxF -- "${want#= }" "$E2E_DIR/tree.txt" || e2e_fail "not in the tree: ${want#= }
$(cat "$E2E_DIR/tree.txt")" ;;
    "^ "*) grep -qF -- "${want#^ }" <(cut -c1-${#want} "$E2E_DIR/tree.txt") ||
        e2e_fail "nothing in the tree starts with: ${want#^ }" ;;
    esac
done <<'EOF'
= push button|New playlist|Press,SetFocus|;;<Control>n||focusable
= push button|Open playlist|Press,SetFocus|;;<Control>o||focusable
= push button|Save playlist|Press,SetFocus|;;F12||focusable
= check box|Turn hover hints on and off|Press,SetFocus|;;h||checked focusable
= push button|Open help file|Press,SetFocus|;;F1||focusable
= push button|Open MP3 and WAV files|Press,SetFocus|;;<Control>a||focusable
= push button|Copy track|Press,SetFocus|;;<Control>c||focusable
= push button|Cut track|Press,SetFocus|;;<Control>x||focusable
= push button|Paste track|Press,SetFocus|;;<Control>v||focusable
= push button|Move file up|Press,SetFocus|;;<Control>Up||focusable
= push button|Move file down|Press,SetFocus|;;<Control>Down||focusable
= check box|Open and play single .mp3|Press,SetFocus|;;<Control>p||unchecked disabled focusable
= push button|Cursor to top|Press,SetFocus|;;<Control>Home||focusable
= push button|Cursor up|Press,SetFocus|;;Up||focusable
= push button|Cursor down|Press,SetFocus|;;Down||focusable
= push button|Cursor to end|Press,SetFocus|;;<Control>End||focusable
= push button|Play/Pause|Press,SetFocus|;;space||focusable
= push button|Stop|Press,SetFocus|;;s||focusable
= check box|Loop current track|Press,SetFocus|;;r||unchecked focusable
= check box|Shuffle play|Press,SetFocus|;;u||unchecked focusable
= check box|Loop playlist|Press,SetFocus|;;l||unchecked focusable
= check box|Turn equalizer and reverb on and off|Press,SetFocus|;;e||unchecked focusable
= push button|Play first track|Press,SetFocus|;;<Shift>p||focusable
= push button|Play previous track|Press,SetFocus|;;p||focusable
= push button|Play next track|Press,SetFocus|;;n||focusable
= push button|Play last track|Press,SetFocus|;;<Shift>n||focusable
= push button|Select Spectrum Analyzer range or Envelope display|Press,SetFocus|;;d||focusable
= check box|Connect VU Meters to line or output points|Press,SetFocus|;;m||unchecked focusable
= push button|Set graphic equalizer to flat response|Press,SetFocus|;;f||focusable
= push button|Load equalizer setup|Press,SetFocus|;;<Control>l||focusable
= push button|Save equalizer setup|Press,SetFocus|;;<Control>e||focusable
= slider|Volume|Increase,Decrease,SetFocus|;;Up|0..100/1=100|focusable
= slider|Balance|Increase,Decrease,SetFocus|;;Up|-50..50/1=0|focusable
= slider|Reverb|Increase,Decrease,SetFocus|;;Up|0..100/1=50|focusable
= slider|Equaliser 60 Hz|Increase,Decrease,SetFocus|;;Up|0..100/1=50|focusable
= slider|Equaliser 125 Hz|Increase,Decrease,SetFocus|;;Up|0..100/1=50|focusable
= slider|Equaliser 250 Hz|Increase,Decrease,SetFocus|;;Up|0..100/1=50|focusable
= slider|Equaliser 500 Hz|Increase,Decrease,SetFocus|;;Up|0..100/1=50|focusable
= slider|Equaliser 1000 Hz|Increase,Decrease,SetFocus|;;Up|0..100/1=50|focusable
= slider|Equaliser 2000 Hz|Increase,Decrease,SetFocus|;;Up|0..100/1=50|focusable
= slider|Equaliser 4000 Hz|Increase,Decrease,SetFocus|;;Up|0..100/1=50|focusable
= slider|Equaliser 8000 Hz|Increase,Decrease,SetFocus|;;Up|0..100/1=50|focusable
= slider|Equaliser 16000 Hz|Increase,Decrease,SetFocus|;;Up|0..100/1=50|focusable
= table|Playlist|SetFocus|||focusable
= label|list.m3u||||
= label|Play: on||||
= label|Loop playlist: off||||
= label|VU meters on output: on||||
= image|Spectrum analyser, 3.7 kHz||||
^ label|0:00:
= progress bar|VU meter, left||||
= progress bar|VU meter, right||||
EOF
unnamed=$(awk -F'|' '$2 == "" && ($3 != "" || $5 != "")' "$E2E_DIR/tree.txt")
[ -z "$unnamed" ] || e2e_fail "controls without a name: $unnamed"
echo "tree: $(atspi count); every control with an action or a value is named"

# ---- The countdown and the clock change every second without a word; the cursor and the focus are
# announced as they move.
listen_while 2.5 "$E2E_DIR/quiet.txt" -- sleep 2.2
if grep -E '^object:property-change:accessible-name\|label\|[0-9]+:[0-9]{2}:[0-9]{2}' "$E2E_DIR/quiet.txt"; then
    e2e_fail "the countdown or the clock announced itself while it ran"
fi
listen_while 3 "$E2E_DIR/moves.txt" -- x key Down sleep 300 key Tab sleep 200 key Tab sleep 200 key shift+Tab sleep 300
grep -qxF 'object:state-changed:focused|table cell|Second|1' "$E2E_DIR/moves.txt" ||
    e2e_fail "the cursor's move was not announced: $(cat "$E2E_DIR/moves.txt")"
focus=$(grep '^object:state-changed:focused|slider|' "$E2E_DIR/moves.txt" | cut -d'|' -f3 | paste -sd,)
expect "focus announced on Tab, Tab, Shift+Tab" "Reverb,Equaliser 60 Hz,Reverb" "$focus"
x key shift+Tab sleep 200
expect "Shift+Tab back to the playlist" "table|Playlist" "$(atspi focused)"
echo "announced: the cursor's row, the focus; not the running countdown"

# ---- Stop through AT-SPI: the device hears it, and the lamp and the countdown say so.
listen_while 2 "$E2E_DIR/stop.txt" -- atspi press Stop
grep -qxF 'object:property-change:accessible-name|label|Play countdown|0' "$E2E_DIR/stop.txt" ||
    e2e_fail "the countdown's stop was not announced: $(cat "$E2E_DIR/stop.txt")"
sleep 0.5
mark=$(heard_bytes)
sleep 1
(($(peak_since "$mark") == 0)) || e2e_fail "sound after Stop pressed through AT-SPI"
expect "play lamp after Stop" "Play: off" "$(atspi name 'Play:')"
echo "Stop through AT-SPI: silence, the Play lamp reads off"

# ---- The playlist's rows through the table; a row's action plays it.
expect "the rows" "row|Number|Title|Length in seconds
0|1|First|8|
*1|2|Second|8|
2|3|Gone|3|File missing or wrong extension" "$(atspi rows)"
expect "the column headers" "Number|Title|Length in seconds" "$(atspi headers)"
atspi play-row 0
sleep 1
near "tone of the first row played from the table" 440 "$(tone)" 10
expect "the cursor follows" "*0" "$(atspi rows | sed -n 2p | cut -d'|' -f1)"
echo "table: three rows read; row 0 plays from its action"

# ---- Volume through its value: the knob moves and the level halves.
level() { # the peak of the next half second
    local from
    from=$(heard_bytes)
    sleep 0.5
    peak_since "$from" $((176400 / 2))
}
"$screenshot" "$E2E_DIR/loud.png" >/dev/null
loud=$(level)
knob_loud=$(atspi extents Volume)
atspi set Volume 50
sleep 0.6
soft=$(level)
"$screenshot" "$E2E_DIR/soft.png" >/dev/null
expect "the knob at 100" "729,225,39,27" "$knob_loud"
expect "the knob at 50" "604,225,39,27" "$(atspi extents Volume)"
expect "the value read back" 50 "$(atspi get Volume)"
for area in 729,225,39,27 604,225,39,27; do # where the knob was, where it went
    if "$screenshot" --same "$E2E_DIR/loud.png" "$E2E_DIR/soft.png" "$area" >/dev/null; then
        e2e_fail "nothing changed on the screen at $area"
    fi
done
near "level at half volume, in % of full" 50 $((soft * 100 / loud)) 5
echo "Volume 100 -> 50 through AT-SPI: knob moved, peak $loud -> $soft"

# ---- The keyboard: S stops; a walk with Tab through every control and back leaves every pixel as
# it was, and so does a mouse user's click.
x key s sleep 1500
mark=$(heard_bytes)
sleep 0.5
(($(peak_since "$mark") == 0)) || e2e_fail "sound after the S key"
x click 300 300 sleep 300 # below the last row: the mouse's, and no mark
"$screenshot" "$E2E_DIR/before.png" >/dev/null
for _ in $(seq 45); do x key Tab; done
x sleep 300
expect "45 Tabs lead back to the playlist" "table|Playlist" "$(atspi focused)"
# The list's frame is at 33,228 and its first row, the cursor's, at 34,229: the ring covers the
# row's two outer lines of pixels and nothing below them.
ring=$("$screenshot" "$E2E_DIR/after-tabs.png" 150,229 150,230 150,231 | cut -d' ' -f2 | paste -sd' ')
expect "the ring on the cursor's row" "#ffc800 #ffc800 #000080" "$ring"
unchanged_but_list "$E2E_DIR/before.png" "$E2E_DIR/after-tabs.png" || e2e_fail "the walk with Tab left pixels changed"
# Hints off and on again (more than a double click's time apart), then the pointer off the button
# before its hint comes up.
x click 165 23 sleep 450 click 165 23 click 790 560 sleep 500
"$screenshot" "$E2E_DIR/after-clicks.png" >/dev/null
unchanged "$E2E_DIR/after-tabs.png" "$E2E_DIR/after-clicks.png" || e2e_fail "clicks on a button left a mark"
expect "the focus after clicks" "table|Playlist" "$(atspi focused)"
# A click in the list is the mouse's: the ring goes, and the window is as before the walk.
x click 300 300 sleep 300
"$screenshot" "$E2E_DIR/after-list-click.png" >/dev/null
unchanged "$E2E_DIR/before.png" "$E2E_DIR/after-list-click.png" || e2e_fail "the ring stayed after a click in the list"
echo "keyboard: S stopped; Tab walked round to the ring on the cursor's row; clicks changed nothing"

# ---- The display's description follows what it shows: the analyser's hint, or the envelope.
display_button="Select Spectrum Analyzer range or Envelope display"
expect "the analyser described" "Spectrum Analyzer:/  0 dB full scale, 10 dB per horizontal division/  1 kHz per vertical division" \
    "$(atspi description 'Spectrum analyser, 3.7 kHz')"
atspi press "$display_button"
atspi press "$display_button"
sleep 0.3
expect "the envelope described" "Envelope of the whole track:/  the line is the playing position" \
    "$(atspi description Envelope)"
echo "display: described as the analyser, then as the envelope"

kill "$player" 2>/dev/null || true
e2e_reap "$player" || true
e2e_pacer_stop || true
echo PASS
