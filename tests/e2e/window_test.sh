#!/usr/bin/env bash
# The real program under Xvfb: the window's place, size and caption, what it shows at a few
# sampled pixels, and one copy at a time (a second start brings the first window to the front).
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: $0 <korvane> <e2e_pacer> <e2e_screenshot>" >&2
    exit 2
fi
korvane=$1 pacer=$2 screenshot=$3
source "$(dirname "$0")/alsa_env.sh"

e2e_env_setup
e2e_xvfb_start
e2e_pacer_start "$pacer" "$E2E_DIR/out.raw" --hold
# The program keeps its files beside itself: run a private copy.
mkdir "$E2E_DIR/app"
cp "$korvane" "$E2E_DIR/app/korvane"

caption="Zelvo's MP3 Player"
"$E2E_DIR/app/korvane" >"$E2E_DIR/first.log" 2>&1 &
first=$!
e2e_track_pid "$first"
info=$(e2e_wait_window "$caption" 794x568 30) ||
    e2e_fail "no window named \"$caption\": $(xwininfo -root -tree | grep -F "$caption"; cat "$E2E_DIR/first.log")"

field() { sed -n "s/^ *$1: *//p" <<<"$info"; }
[ "$(field 'Absolute upper-left X')" = 0 ] || e2e_fail "window x is $(field 'Absolute upper-left X')"
[ "$(field 'Absolute upper-left Y')" = 0 ] || e2e_fail "window y is $(field 'Absolute upper-left Y')"
[ "$(field Width)" = 794 ] || e2e_fail "width is $(field Width)"
[ "$(field Height)" = 568 ] || e2e_fail "height is $(field Height)"
echo "window at 0,0, 794 x 568, caption \"$caption\""

# Let the first paint settle, then sample what a user sees.
sleep 0.5
expect_colour() { # x,y test-expression-on-r-g-b description
    local point=$1 test=$2 what=$3 line hex r g b
    line=$("$screenshot" "$E2E_DIR/shot.png" "$point") || e2e_fail "screenshot failed"
    hex=${line#* #}
    r=$((16#${hex:0:2})) g=$((16#${hex:2:2})) b=$((16#${hex:4:2}))
    # shellcheck disable=SC2034  # r g b are read by the test expression
    if ! eval "(( $test ))"; then
        cp "$E2E_DIR/shot.png" "${E2E_SHOT_KEEP:-/dev/null}" 2>/dev/null || true
        e2e_fail "$what: pixel $point is #$hex"
    fi
}
expect_colour 264,15 'r == 0 && g == 0 && b == 128' "clock panel is navy"
expect_colour 200,97 'r == 0 && g == 0 && b == 128' "display window is navy"
expect_colour 191,23 'g > 150 && g > r + 40' "hints lamp is lit"
expect_colour 128,23 'r < 140 && g < 80' "unsaved lamp is dark"
expect_colour 450,450 'r == 0 && g == 0 && b == 0' "background is black"
expect_colour 500,158 'r + g + b > 150' "play button is drawn"
expect_colour 496,222 'b > 150 && r < 100' "volume scale tick is blue"
echo "sampled pixels as laid out"

# Cover the player with another window, then start a second copy.
"$screenshot" --cover 0,0,400,300 20 &
cover=$!
e2e_track_pid "$cover"
sleep 0.5
expect_colour 191,23 'r > 200 && g < 50' "the cover window is on top"

start=$(e2e_now_us)
rc=0
# The timeout is a safety net: a machine busy with other work may start it slowly.
timeout 10 "$E2E_DIR/app/korvane" "$E2E_DIR/second.mp3" >"$E2E_DIR/second.log" 2>&1 || rc=$?
ms=$((($(e2e_now_us) - start) / 1000))
[ "$rc" -eq 0 ] || e2e_fail "second copy exited with $rc"
echo "second copy exited 0 after $ms ms"
e2e_alive "$first" || e2e_fail "the first copy is gone"

raised=
for i in $(seq 40); do
    line=$("$screenshot" "$E2E_DIR/shot.png" 191,23)
    hex=${line#* #}
    if [ "$((16#${hex:2:2}))" -gt $((16#${hex:0:2} + 40)) ]; then raised=yes; break; fi
    sleep 0.05
done
[ -n "$raised" ] || e2e_fail "the first window did not come to the front"
echo "the first window came to the front"
[ "$(xwininfo -root -children | grep "\"$caption\"" | grep -c "794x568")" -eq 1 ] || e2e_fail "more than one player window"

kill "$cover" "$first" 2>/dev/null || true
echo PASS
