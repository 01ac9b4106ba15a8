#!/usr/bin/env bash
# The program plays a 3 s WAV through the default device; every sample must come out unchanged,
# and the run must take the file's duration (the device is paced at real time). Played again with
# the device giving back what it holds and the player rendering it again every 50 ms, every sample
# must still come out once, in order.
set -euo pipefail

[ $# -eq 3 ] || {
    echo "usage: $0 <player> <e2e_pacer> <e2e_compare>" >&2
    exit 2
}
player=$1
pacer=$2
compare=$3

# shellcheck source=alsa_env.sh
source "$(dirname "${BASH_SOURCE[0]}")/alsa_env.sh"
e2e_env_setup

seconds=3
ref=$E2E_DIR/ref.wav
capture=$E2E_DIR/capture.raw
"$compare" --make-wav "$ref" "$seconds" || e2e_fail "cannot make the reference WAV"

e2e_pacer_start "$pacer" "$capture"
rc=0
e2e_run $((seconds * 3)) "$player" "$ref" || rc=$?
[ "$rc" -eq 0 ] || e2e_fail "the player exited with $rc"
e2e_pacer_wait 5 || e2e_fail "the pacer did not finish cleanly"

"$compare" "$capture" "$ref" || e2e_fail "the captured samples differ from the file"

# Wall time from the program's first write to the device to its exit: the device's leading silence
# (about 0.1 s), the file and the close, less what still sat in the pipe when the last write
# returned (16 KiB, 93 ms). The device's reader keeps real-time pace, so a program that ran ahead of
# it or waited on after the end falls outside 10 %. The start-up before the first write is left out:
# a machine busy with other work stretches that, and nothing else here.
expected_ms=$((seconds * 1000))
tolerance_ms=$((expected_ms / 10))
first_us=$(e2e_pacer_first_byte_us) || e2e_fail "the pacer reported no first byte"
startup_ms=$(((first_us - E2E_RUN_START_US) / 1000))
paced_ms=$((E2E_RUN_MS - startup_ms))
diff_ms=$((paced_ms - expected_ms))
echo "the player ran ${E2E_RUN_MS} ms for a ${expected_ms} ms file: ${startup_ms} ms to its first write to" \
    "the device, ${paced_ms} ms from there to its exit; $(stat -c %s "$capture") bytes captured"
[ "${diff_ms#-}" -le "$tolerance_ms" ] ||
    e2e_fail "from the first write to the exit took ${paced_ms} ms, not ${expected_ms} ms within ${tolerance_ms} ms"

capture=$E2E_DIR/rendered_again.raw
e2e_pacer_start "$pacer" "$capture"
rc=0
e2e_run $((seconds * 3)) "$player" --rerender-every 50 "$ref" 2>"$E2E_DIR/rerender.log" || rc=$?
[ "$rc" -eq 0 ] || e2e_fail "the player exited with $rc: $(cat "$E2E_DIR/rerender.log")"
e2e_pacer_wait 5 || e2e_fail "the pacer did not finish cleanly"
frames=$(sed -n 's/^rendered again \([0-9]*\) frames$/\1/p' "$E2E_DIR/rerender.log")
echo "rendered again ${frames:-0} frames in ${E2E_RUN_MS} ms"
[ "${frames:-0}" -gt 0 ] || e2e_fail "the device never gave anything back to be rendered again"
"$compare" "$capture" "$ref" || e2e_fail "rendered again, the captured samples differ from the file"
echo "PASS"
