#!/usr/bin/env bash
# The real program under Xvfb ended as a logout, a shutdown or a closed terminal ends it (SIGTERM,
# SIGHUP) and by the loss of its display: each time after the volume was raised by keys, the
# settings file must hold the new volume.
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: $0 <korvane> <e2e_pacer> <e2e_x_input>" >&2
    exit 2
fi
korvane=$1 pacer=$2 input=$3
source "$(dirname "$0")/alsa_env.sh"

e2e_env_setup
e2e_pacer_start "$pacer" "$E2E_DIR/out.raw" --hold
caption="Zelvo's MP3 Player"

# The volume field of the settings file: after place, faders, four empty texts and the hints flag.
volume_in() { od -An -t d4 -j 69 -N 4 "$1" | tr -d ' '; }

for how in TERM HUP display; do
    e2e_xvfb_start
    xvfb=${E2E_PIDS[-1]}
    app=$E2E_DIR/app-$how
    mkdir "$app"
    cp "$korvane" "$app/korvane"
    e2e_write_settings "$app" 10 0
    "$app/korvane" >"$E2E_DIR/$how.log" 2>&1 &
    player=$!
    e2e_track_pid "$player"
    e2e_wait_window "$caption" 794x568 30 >/dev/null || e2e_fail "$how: no window: $(cat "$E2E_DIR/$how.log")"
    sleep 0.5
    "$input" focus "$caption" || e2e_fail "$how: cannot focus"
    for _ in 1 2 3 4 5; do "$input" key equal || e2e_fail "$how: cannot type"; done
    sleep 0.3
    case $how in
    display) kill -KILL "$xvfb" ;;
    *) kill "-$how" "$player" ;;
    esac
    e2e_wait_end "$player" "$how: the program did not end"
    e2e_reap "$player" || true
    volume=$(volume_in "$app/ZelvosMP3Player.dat")
    ((volume > 10)) || e2e_fail "$how: the settings file holds volume $volume, not the raised one: $(cat "$E2E_DIR/$how.log")"
    echo "$how: settings written, volume $volume"
    if [ "$how" != display ]; then
        kill "$xvfb" 2>/dev/null || true
    fi
    e2e_reap "$xvfb" || true
done
e2e_pacer_stop || true
echo PASS
