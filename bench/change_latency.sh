#!/usr/bin/env bash
# Time from a change to hearing it, through PipeWire as a desktop runs it (pipewire_env.sh): the
# audio layer alone (build/bench/change_latency) plays a tone on the default device and changes the
# volume, the balance, an equaliser band and the position, pauses and plays; level_watch finds each
# step in the null sink's monitor. Prints each round's figure per change and the median, in ms.
# The figures include the capture's own delay (the sink's quantum and parec's 5 ms fragments): a
# change made inside the sound server is heard about as late as the capture's delay alone.
# Usage: bench/change_latency.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [ROUNDS]}
rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/alsa_env.sh"
source "$here/pipewire_env.sh"
pw_available || { echo "SKIP: PipeWire (pipewire, wireplumber, pipewire-pulse, pipewire-alsa, pulseaudio-utils) is not installed"; exit 77; }

e2e_env_setup
pw_start "$build/bench/level_watch"
"$build/bench/change_latency" "$rounds" >"$E2E_DIR/changes.txt" || e2e_fail "the player failed"
sleep 0.5

# Each change against the first step after it that fits: a fall or rise of either side's level by
# 6 dB or more, the right side falling, the sound stopping or starting.
awk '
    FNR == NR {
        if ($2 == "sound") { t[n] = $NF; kind[n++] = $3 }
        else if ($2 == "level") { t[n] = $NF; l[n] = $3; r[n] = $4; pl[n] = pL; pr[n] = pR; kind[n++] = "level"; pL = $3; pR = $4 }
        next
    }
    {
        name = $2; want = $3; at = $4; got = -1
        for (i = 0; i < n && got < 0; i++) {
            if (t[i] < at) continue
            if (want == "stops" && kind[i] == "stops") got = t[i]
            if (want == "starts" && kind[i] == "starts") got = t[i]
            if (kind[i] != "level") continue
            if (want == "fall" && (l[i] < pl[i] - 5 || r[i] < pr[i] - 5)) got = t[i]
            if (want == "rise" && (l[i] > pl[i] + 5 || r[i] > pr[i] + 5)) got = t[i]
            if (want == "right-falls" && r[i] < pr[i] - 5) got = t[i]
        }
        ms = got < 0 ? "none" : sprintf("%.0f", (got - at) * 1000)
        figures[name] = figures[name] " " ms
        if (!(name in seen)) { seen[name] = 1; order[m++] = name }
    }
    END {
        for (k = 0; k < m; k++) {
            name = order[k]; c = split(figures[name], v, " "); s = ""
            for (i = 1; i <= c; i++) if (v[i] != "none") s = s " " v[i]
            cmd = "echo" s " | tr \" \" \"\\n\" | sort -n"; j = 0
            while ((cmd | getline x) > 0) if (x != "") sorted[j++] = x
            close(cmd)
            printf "%-16s ms:%s   median %s\n", name, figures[name], j ? sorted[int((j - 1) / 2)] : "none"
        }
    }' "$E2E_PACER_LOG" "$E2E_DIR/changes.txt"
