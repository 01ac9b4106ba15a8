#!/usr/bin/env bash
# The real program under Xvfb, started with a file on its command line, playing into ALSA's file
# device: a quoted .mp3 plays once; a two-entry .m3u plays both entries in order and stops; a list cut
# from one sweep plays without a gap at its boundaries.
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: $0 <korvane> <e2e_pacer> <e2e_compare> <e2e_fixture>" >&2
    exit 2
fi
korvane=$1 pacer=$2 compare=$3 fixture=$4
source "$(dirname "$0")/alsa_env.sh"

e2e_env_setup
e2e_xvfb_start
mkdir "$E2E_DIR/app"
cp "$korvane" "$E2E_DIR/app/korvane"
# Full volume, no effects: the device must receive the file's own samples.
e2e_write_settings "$E2E_DIR/app" 100 0

# Runs the player with one argument for `seconds`, then ends it; the capture goes to `out`.
run_player() {
    local arg=$1 seconds=$2 out=$3 pid
    e2e_pacer_start "$pacer" "$out" --hold
    "$E2E_DIR/app/korvane" "$arg" >>"$E2E_DIR/player.log" 2>&1 &
    pid=$!
    e2e_track_pid "$pid"
    sleep "$seconds"
    e2e_alive "$pid" || e2e_fail "the player ended by itself; see $(tail -n 5 "$E2E_DIR/player.log")"
    kill -TERM "$pid"
    e2e_reap "$pid" || true
    e2e_pacer_stop || true
}

# 1. A quoted .mp3 plays once: its decoded samples reach the device, then silence.
"$fixture" mp3 "$E2E_DIR/one.mp3" "$E2E_DIR/one-ref.wav" 1.5 || e2e_fail "cannot make the MP3"
run_player "$E2E_DIR/one.mp3" 3 "$E2E_DIR/one.raw"
"$compare" "$E2E_DIR/one.raw" "$E2E_DIR/one-ref.wav" || e2e_fail "the MP3 did not play as decoded"

# 2. A two-entry list plays both in order and stops after the last.
"$fixture" wav "$E2E_DIR/first.wav" 1.0 440 || e2e_fail "cannot make a WAV"
"$fixture" wav "$E2E_DIR/second.wav" 1.0 660 || e2e_fail "cannot make a WAV"
printf '#EXTM3U\r\n#EXTINF:1,First\r\n%s\r\n#EXTINF:1,Second\r\n%s\r\n' \
    "$E2E_DIR/first.wav" "$E2E_DIR/second.wav" >"$E2E_DIR/list.m3u"
run_player "$E2E_DIR/list.m3u" 3.5 "$E2E_DIR/list.raw"
"$compare" "$E2E_DIR/list.raw" "$E2E_DIR/first.wav" "$E2E_DIR/second.wav" ||
    e2e_fail "the list did not play both entries in order and stop"

# 3. A list cut from one sweep plays as one piece: each entry's first sample right after the last one
#    of the entry before, then silence.
mkdir "$E2E_DIR/cut"
"$fixture" sweep-list "$E2E_DIR/cut" 3 0.6 || e2e_fail "cannot cut the sweep"
printf '#EXTM3U\r\n' >"$E2E_DIR/cut.m3u"
for n in 1 2 3; do printf '#EXTINF:1,Part %s\r\n%s\r\n' "$n" "$E2E_DIR/cut/t$n.wav" >>"$E2E_DIR/cut.m3u"; done
run_player "$E2E_DIR/cut.m3u" 3.5 "$E2E_DIR/cut.raw"
"$compare" --joined "$E2E_DIR/cut.raw" "$E2E_DIR/cut/t1.wav" "$E2E_DIR/cut/t2.wav" "$E2E_DIR/cut/t3.wav" ||
    e2e_fail "the parts of the sweep did not follow one another without a gap"
echo PASS
