#!/usr/bin/env bash
# The real program under Xvfb ended as a logout, a shutdown or a closed terminal ends it (SIGTERM,
# SIGHUP) and by the loss of its display: each time after the volume was raised by keys, the
# settings file must hold the new volume. Started under nohup, a SIGHUP leaves it running; a
# SIGTERM while its window is still being built (a question asked while the list named on the
# command line is read) ends it once built, its settings written.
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

e2e_xvfb_start
xvfb=${E2E_PIDS[-1]}

app=$E2E_DIR/app-nohup
mkdir "$app"
cp "$korvane" "$app/korvane"
e2e_write_settings "$app" 10 0
nohup "$app/korvane" >"$E2E_DIR/nohup.log" 2>&1 &
player=$!
e2e_track_pid "$player"
e2e_wait_window "$caption" 794x568 30 >/dev/null || e2e_fail "nohup: no window: $(cat "$E2E_DIR/nohup.log")"
kill -HUP "$player"
sleep 1
e2e_alive "$player" || e2e_fail "nohup: a SIGHUP ended the program: $(cat "$E2E_DIR/nohup.log")"
kill -TERM "$player"
e2e_wait_end "$player" "nohup: the program did not end on SIGTERM"
e2e_reap "$player" || true
echo "nohup: a SIGHUP left the program running"

# A list with a path without a drive asks for the drive while the window is being built: the SIGTERM
# comes while that form waits for an answer.
app=$E2E_DIR/app-early
mkdir "$app"
cp "$korvane" "$app/korvane"
e2e_write_settings "$app" 10 0
touch -d '2001-01-01' "$app/ZelvosMP3Player.dat"
list=$E2E_DIR/driveless.m3u
printf '#EXTM3U\r\n#EXTINF:1,A\r\n\\Music\\a.mp3\r\n' >"$list"
"$app/korvane" "$list" >"$E2E_DIR/early.log" 2>&1 &
player=$!
e2e_track_pid "$player"
"$input" wait "Specify Media Drive Letter" 30 ||
    e2e_fail "early: the program never asked for the drive: $(cat "$E2E_DIR/early.log")"
e2e_wait_window "$caption" 794x568 1 >/dev/null && e2e_fail "early: the window was built before the list was read"
kill -TERM "$player"
e2e_wait_end "$player" "early: the program did not end after its start"
rc=0
e2e_reap "$player" || rc=$?
[ "$rc" -eq 0 ] || e2e_fail "early: the program ended with $rc: $(cat "$E2E_DIR/early.log")"
[ "$(stat -c %Y "$app/ZelvosMP3Player.dat")" -gt 1000000000 ] ||
    e2e_fail "early: the settings were not written: $(cat "$E2E_DIR/early.log")"
echo "early: a SIGTERM during start-up closed the program once built, settings written"

e2e_pacer_stop || true
echo PASS
