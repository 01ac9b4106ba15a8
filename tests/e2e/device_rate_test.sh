#!/usr/bin/env bash
# A device that runs at 48 kHz of its own (as dmix does) is opened at 48 kHz: a 48 kHz WAV reaches
# it sample for sample, with no conversion on the way, neither the player's nor ALSA's.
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
E2E_ALSA_RATE=48000
E2E_PACER_RATE=192000
e2e_env_setup

seconds=2
ref=$E2E_DIR/ref.wav
ref48=$E2E_DIR/ref48.wav
capture=$E2E_DIR/capture.raw
"$compare" --make-wav "$ref" "$seconds" || e2e_fail "cannot make the reference WAV"
# The same samples said to be at 48 kHz: the header's rate and byte rate rewritten.
python3 - "$ref" "$ref48" <<'PY' || e2e_fail "cannot relabel the reference WAV"
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
assert data[0:4] == b"RIFF" and data[12:16] == b"fmt ", "not a plain WAV"
channels, = struct.unpack_from("<H", data, 22)
bits, = struct.unpack_from("<H", data, 34)
struct.pack_into("<II", data, 24, 48000, 48000 * channels * bits // 8)
open(sys.argv[2], "wb").write(data)
PY

e2e_pacer_start "$pacer" "$capture"
rc=0
e2e_run $((seconds * 4)) "$player" "$ref48" || rc=$?
[ "$rc" -eq 0 ] || e2e_fail "the player exited with $rc"
e2e_pacer_wait 5 || e2e_fail "the pacer did not finish cleanly"
"$compare" "$capture" "$ref" || e2e_fail "the 48 kHz file did not reach the 48 kHz device unchanged"
echo "PASS"
