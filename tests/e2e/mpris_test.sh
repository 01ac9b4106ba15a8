#!/usr/bin/env bash
# The desktop's media controls over the session bus (run under dbus-run-session): the real program
# under Xvfb, playing a two-track list into the paced device, driven only by MPRIS clients: ours,
# which shows every announcement, and playerctl, the one people use. The device must hear the sound
# start, stop and move, and the window's lamps must agree.
set -euo pipefail
if [ $# -ne 5 ]; then
    echo "usage: $0 <korvane> <e2e_pacer> <e2e_screenshot> <e2e_fixture> <e2e_mpris>" >&2
    exit 2
fi
korvane=$1 pacer=$2 screenshot=$3 fixture=$4 client=$5
source "$(dirname "$0")/alsa_env.sh"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || e2e_fail "no session bus: run under dbus-run-session"
command -v playerctl >/dev/null || e2e_fail "playerctl is not installed (scripts/setup installs it)"

e2e_env_setup
e2e_xvfb_start
mkdir "$E2E_DIR/app"
cp "$korvane" "$E2E_DIR/app/korvane"
e2e_write_settings "$E2E_DIR/app" 100 0
"$fixture" wav "$E2E_DIR/first.wav" 8 440 || e2e_fail "cannot make a WAV"
"$fixture" wav "$E2E_DIR/second.wav" 8 660 || e2e_fail "cannot make a WAV"
"$fixture" wav "$E2E_DIR/third.wav" 8 880 || e2e_fail "cannot make a WAV"
printf '#EXTM3U\r\n#EXTINF:8,First\r\n%s\r\n#EXTINF:8,Second\r\n%s\r\n' \
    "$E2E_DIR/first.wav" "$E2E_DIR/second.wav" >"$E2E_DIR/list.m3u"

out=$E2E_DIR/out.raw
mpris() { "$client" "$@" || e2e_fail "client: $*"; }
# playerctl passes over a player that says it cannot play; each call sits under a timeout.
pc() { timeout 20 playerctl --player=korvane "$@" 2>>"$E2E_DIR/playerctl.log" || e2e_fail "playerctl $*: $(tail -n 1 "$E2E_DIR/playerctl.log")"; }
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
# The largest absolute sample the device received after byte OFFSET.
peak_since() {
    tail -c +$(($1 + 1)) "$out" | od -An -v -td2 -w2 |
        awk '{ a = $1 < 0 ? -$1 : $1; if (a > m) m = a } END { print m + 0 }'
}
# How many windows are on the screen: the main window, and any box it shows.
mapped_windows() {
    local id info n=0
    for id in $(xwininfo -root -children | awk '/^ +0x/ { print $1 }'); do
        info=$(xwininfo -id "$id" 2>/dev/null) || continue
        [[ $info == *IsViewable* ]] && n=$((n + 1))
    done
    echo "$n"
}
near() { # WHAT EXPECTED ACTUAL TOLERANCE
    (($3 >= $2 - $4 && $3 <= $2 + $4)) || e2e_fail "$1: expected $2 +- $4, got $3"
}
lamp() { # NAME X,Y lit|dark
    local line hex green red
    line=$("$screenshot" "$E2E_DIR/lamp.png" "$2") || e2e_fail "screenshot failed"
    hex=${line#* #}
    red=$((16#${hex:0:2})) green=$((16#${hex:2:2}))
    if [ "$3" = lit ]; then
        ((green > 150 && green > red + 40)) || e2e_fail "$1 lamp is not lit (#$hex)"
    else
        ((green < 150)) || e2e_fail "$1 lamp is lit (#$hex)"
    fi
}

e2e_pacer_start "$pacer" "$out" --hold
# The list on the command line opens and plays at once.
"$E2E_DIR/app/korvane" "$E2E_DIR/list.m3u" >>"$E2E_DIR/player.log" 2>&1 &
player=$!
e2e_track_pid "$player"
mpris wait 20
e2e_wait_window "Zelvo's MP3 Player" 794x568 20 >/dev/null || e2e_fail "no window"

expect Identity "Zelvo's MP3 Player" "$(mpris get root.Identity)"
expect DesktopEntry org.korvane.Korvane "$(mpris get root.DesktopEntry)"
expect CanQuit true "$(mpris get root.CanQuit)"
sleep 1
expect "status at start" Playing "$(mpris get PlaybackStatus)"
meta=$(mpris get Metadata)
grep -qx 'xesam:title=First' <<<"$meta" || e2e_fail "metadata: $meta"
grep -qx "xesam:url=file://$E2E_DIR/first.wav" <<<"$meta" || e2e_fail "metadata: $meta"
grep -qx 'mpris:length=8000000' <<<"$meta" || e2e_fail "metadata: $meta"
grep -q '^mpris:trackid=/' <<<"$meta" || e2e_fail "metadata: $meta"
# A busy machine may take a while to start the sound: waited for, with a safety net.
for i in $(seq 100); do
    (($(peak_since 0) > 100)) && break
    sleep 0.1
done
(($(peak_since 0) > 100)) || e2e_fail "nothing heard at start"
sleep 0.5
near "tone at start" 440 "$(tone)" 10
lamp play 501,130 lit
expect "playerctl status" Playing "$(pc status)"
expect "playerctl title" First "$(pc metadata xesam:title)"
expect "playerctl length" 8000000 "$(pc metadata mpris:length)"
# Every track change from here on, as a desktop's media panel would follow it.
timeout 80 playerctl --player=korvane --follow metadata --format '{{xesam:title}}' >"$E2E_DIR/follow.log" 2>&1 &
e2e_track_pid $!
echo "started: playing First at 440 Hz"

# Pause: the device hears silence, the status says so.
changes=$(mpris call PlayPause)
grep -qx 'changed PlaybackStatus=Paused' <<<"$changes" || e2e_fail "no announcement of the pause: $changes"
expect "status after pause" Paused "$(mpris get PlaybackStatus)"
sleep 1.2
mark=$(heard_bytes)
sleep 1
(($(peak_since "$mark") == 0)) || e2e_fail "sound while paused (peak $(peak_since "$mark"))"
position=$(mpris get Position)
sleep 0.5
expect "position while paused" "$position" "$(mpris get Position)"
echo "paused: silence, position held at $position us"

# Next and Previous while paused: the tracks change, the player stays paused and silent.
pc next
expect "status after Next while paused" Paused "$(pc status)"
expect "title after Next while paused" Second "$(pc metadata xesam:title)"
expect "position after Next while paused" 0 "$(mpris get Position)"
pc previous
expect "title after Previous while paused" First "$(pc metadata xesam:title)"
expect "status after Previous while paused" Paused "$(mpris get PlaybackStatus)"
sleep 1
(($(peak_since "$mark") == 0)) || e2e_fail "sound after Next or Previous while paused"
echo "next, previous while paused: still paused, silent"

mpris call PlayPause >/dev/null
expect "status after resume" Playing "$(mpris get PlaybackStatus)"
sleep 1
lamp play 501,130 lit
(($(peak_since "$mark") > 100)) || e2e_fail "nothing heard after resuming"
near "tone after resuming" 440 "$(tone)" 10

# Next: the second track's tone reaches the device.
changes=$(mpris call Next)
grep -q '^changed Metadata=.*xesam:title=Second' <<<"$changes" || e2e_fail "no new metadata announced: $changes"
sleep 1
near "tone after Next" 660 "$(tone)" 10
expect CanGoNext false "$(mpris get CanGoNext)"
expect "the last title followed" Second "$(tail -n 1 "$E2E_DIR/follow.log")"
echo "next: Second at 660 Hz"

# Loop status is the loop switches: the lamps follow.
mpris set LoopStatus Track
expect LoopStatus Track "$(mpris get LoopStatus)"
lamp "loop track" 595,130 lit
mpris set LoopStatus Playlist
lamp "loop track" 595,130 dark
lamp "loop list" 692,130 lit
mpris set LoopStatus None
lamp "loop list" 692,130 dark

# Back to the first track and a seek to 6 s of its 8: within a few seconds the device hears the
# second track, which a steady play of the first would take over six seconds to reach.
# On a busy machine each client call can take a while: bounds count the time that really passed.
before_previous=$(e2e_now_us)
mpris call Previous >/dev/null
# The tone is taken from the last 0.3 s heard: a second leaves room for the device's buffer.
sleep 1
near "tone after Previous" 440 "$(tone)" 10
from=$(mpris get Position)
since_previous=$(($(e2e_now_us) - before_previous))
((from < since_previous + 300000)) || e2e_fail "position after Previous: $from, $since_previous us after the call"
before_seek=$(e2e_now_us)
changes=$(mpris call Seek $((6000000 - from)))
seeked=$(sed -n 's/^seeked //p' <<<"$changes")
[ -n "$seeked" ] || e2e_fail "no Seeked signal: $changes"
late=$(($(e2e_now_us) - before_seek))
((seeked > 5900000 && seeked < 6300000 + late)) || e2e_fail "Seeked reports $seeked, $late us after the call"
position=$(mpris get Position)
((position >= 6000000 && position < 8000000)) || e2e_fail "position after the seek: $position"
sleep 2.5
near "tone after the seek" 660 "$(tone)" 10
grep -qx 'xesam:title=Second' <<<"$(mpris get Metadata)" || e2e_fail "the list did not move on after the seek"
echo "seek: jumped to $seeked us, the list moved on to Second"

# playerctl's play-pause and stop while playing.
pc play-pause
expect "status after playerctl play-pause" Paused "$(mpris get PlaybackStatus)"
pc play-pause
expect "status after a second playerctl play-pause" Playing "$(mpris get PlaybackStatus)"
sleep 1
near "tone after playerctl play-pause" 660 "$(tone)" 10

# Stop: silence, the lamp goes out.
pc stop
expect "status after stop" Stopped "$(mpris get PlaybackStatus)"
sleep 1.2
lamp play 501,130 dark
mark=$(heard_bytes)
sleep 1
(($(peak_since "$mark") == 0)) || e2e_fail "sound after Stop"
echo "stopped: silence, play lamp dark"

# Opening by address: a list opens and a stopped player plays it; a sound file then plays once.
expect SupportedUriSchemes file "$(mpris get root.SupportedUriSchemes)"
pc open "file://$E2E_DIR/list.m3u"
sleep 1
expect "status after opening the list" Playing "$(mpris get PlaybackStatus)"
near "tone of the opened list" 440 "$(tone)" 10
pc open "file://$E2E_DIR/third.wav"
sleep 1
expect "status after opening a file" Playing "$(mpris get PlaybackStatus)"
grep -qx 'xesam:title=third' <<<"$(mpris get Metadata)" || e2e_fail "the opened file is not playing"
near "tone of the opened file" 880 "$(tone)" 10
lamp "play once" 237,170 lit
# Addresses it cannot open are refused with an error, and the file plays on.
if refused=$("$client" call OpenUri "http://example.org/tune.mp3" 2>&1); then
    e2e_fail "an http address was accepted: $refused"
fi
grep -q 'org.freedesktop.DBus.Error.NotSupported' <<<"$refused" || e2e_fail "refusal: $refused"
if refused=$("$client" call OpenUri "file://$E2E_DIR/notes.txt" 2>&1); then
    e2e_fail "a text file was accepted: $refused"
fi
grep -q 'notes.txt' <<<"$refused" || e2e_fail "refusal: $refused"
sleep 0.5
near "tone after the refusals" 880 "$(tone)" 10
echo "open: the list played, then third.wav once at 880 Hz; other addresses refused"

# A file that is not there, or is no sound, is the caller's error: no box opens on this desktop. A
# storm of them costs nothing that stays.
printf 'not a sound' >"$E2E_DIR/junk.wav"
for bad in gone.mp3 gone.m3u junk.wav; do
    if refused=$("$client" call OpenUri "file://$E2E_DIR/$bad" 2>&1); then
        e2e_fail "$bad was accepted: $refused"
    fi
    grep -q "$E2E_DIR/$bad" <<<"$refused" || e2e_fail "refusal of $bad: $refused"
done
grep -q 'org.freedesktop.DBus.Error.InvalidArgs' <<<"$refused" || e2e_fail "refusal of junk.wav: $refused"
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$player/status"; }
rss_before=$(rss_kb)
storm=$(mpris storm 3000 OpenUri "file://$E2E_DIR/gone.mp3")
expect "replies to 3000 calls" "org.freedesktop.DBus.Error.FileNotFound 3000" "$storm"
rss_after=$(rss_kb)
# AddressSanitizer keeps what is freed aside for a while: there memory tells nothing.
if [[ $(ldd "$korvane") != *libasan* ]]; then
    ((rss_after - rss_before < 20000)) || e2e_fail "the storm grew the program from $rss_before to $rss_after kB"
fi
mapped=$(mapped_windows)
expect "windows on the screen" 1 "$mapped"
echo "unplayable files refused, nothing shown; 3000 calls: $rss_before -> $rss_after kB"

# Quit closes as the window does: the settings file is written and the program ends.
rm -f "$E2E_DIR/app/ZelvosMP3Player.dat"
mpris call root.Quit >/dev/null
e2e_wait_end "$player" "the program did not end on Quit"
e2e_reap "$player" || e2e_fail "the program ended with an error: $(tail -n 5 "$E2E_DIR/player.log")"
[ -s "$E2E_DIR/app/ZelvosMP3Player.dat" ] || e2e_fail "no settings file after Quit"

# A command with its box up: a list whose entry is missing plays into the box that says so. Calls
# meanwhile are refused, no second box opens, and SIGTERM still ends the program.
printf '#EXTM3U\r\n#EXTINF:8,Gone\r\n%s\r\n' "$E2E_DIR/gone.wav" >"$E2E_DIR/missing.m3u"
"$E2E_DIR/app/korvane" >>"$E2E_DIR/player.log" 2>&1 &
player=$!
e2e_track_pid "$player"
mpris wait 20
e2e_wait_window "Zelvo's MP3 Player" 794x568 20 >/dev/null || e2e_fail "no window"
mpris call OpenUri "file://$E2E_DIR/missing.m3u" >/dev/null
for i in $(seq 100); do
    boxes=$(mapped_windows)
    ((boxes < 2)) || break
    sleep 0.1
done
expect "windows with the box up" 2 "$boxes"
storm=$(mpris storm 1000 Play | tr '\n' ' ')
expect "replies while the box is up" "org.freedesktop.DBus.Error.Failed 1000 " "$storm"
storm=$(mpris storm 1000 OpenUri "file://$E2E_DIR/missing.m3u" | tr '\n' ' ')
expect "addresses while the box is up" "org.freedesktop.DBus.Error.Failed 1000 " "$storm"
sleep 0.5
boxes=$(mapped_windows)
expect "windows after the storm" 2 "$boxes"
kill -TERM "$player"
e2e_wait_end "$player" "SIGTERM did not end the program with its box up"
e2e_reap "$player" || true
echo "box up: 2000 calls refused, one box, SIGTERM ended the program"
e2e_pacer_stop || true
echo PASS
