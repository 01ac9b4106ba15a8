#!/usr/bin/env bash
# The real program under Xvfb at display scales 1 to 3 (QT_SCALE_FACTOR): its artwork must be
# drawn from the SVGs for the scale, as sharp as the text beside it, not the 1x pictures enlarged.
# At 1x that is the picture of every earlier version.
set -euo pipefail
if [ $# -ne 5 ]; then
    echo "usage: $0 <korvane> <e2e_pacer> <e2e_screenshot> <e2e_art_match> <art-dir>" >&2
    exit 2
fi
korvane=$1 pacer=$2 screenshot=$3 match=$4 art=$5
source "$(dirname "$0")/alsa_env.sh"

e2e_env_setup
e2e_xvfb_start 2560x1800x24
e2e_pacer_start "$pacer" "$E2E_DIR/out.raw" --hold
mkdir "$E2E_DIR/app"
cp "$korvane" "$E2E_DIR/app/korvane"
caption="Zelvo's MP3 Player"

# Controls that nothing covers at the first start: the unsaved lamp (off), the hints lamp (on), and
# buttons of both sizes.
controls=(REDOFF 122,17,13,13 GREENON 185,17,13,13 PLAY 489,147,24,24 STOP 537,147,24,24
    SHUFFLE 633,147,24,24 CURSORTOTOP 258,194,24,24 EQFLAT 771,437,16,16 EQSAVE 771,523,16,16)

for scale in 1 1.25 1.5 2 3; do
    rm -f "$E2E_DIR/app/ZelvosMP3Player.dat"
    QT_SCALE_FACTOR=$scale "$E2E_DIR/app/korvane" >"$E2E_DIR/player-$scale.log" 2>&1 &
    player=$!
    e2e_track_pid "$player"
    size=$(awk -v s="$scale" 'BEGIN { printf "%dx%d", 794 * s + 0.5, 568 * s + 0.5 }')
    e2e_wait_window "$caption" "$size" 30 >/dev/null ||
        e2e_fail "$scale: no $size window: $(cat "$E2E_DIR/player-$scale.log")"
    sleep 0.5
    "$screenshot" "$E2E_DIR/shot-$scale.png" >/dev/null || e2e_fail "$scale: screenshot failed"
    "$match" "$art" "$E2E_DIR/shot-$scale.png" "$scale" "${controls[@]}" ||
        e2e_fail "$scale: artwork not drawn for the scale"
    kill -TERM "$player"
    e2e_wait_end "$player" "$scale: the program did not end"
    e2e_reap "$player" || true
done
e2e_pacer_stop || true
echo PASS
