#!/usr/bin/env bash
# The real program in a native Wayland session (sway, headless, with Qt's wayland platform): its
# window opens natively; closing it leaves the window place that the settings file held, since
# Wayland tells a client nothing of where its window is; and a second start launched with a token
# makes the first copy ask the compositor to activate its window with that token (xdg_activation_v1,
# seen in the first copy's protocol log). Sway refuses to run as root: as root the compositor runs
# as "nobody". Skipped where sway, Qt's wayland platform or the user "nobody" is missing.
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 <korvane> <e2e_pacer>" >&2
    exit 2
fi
korvane=$1 pacer=$2
source "$(dirname "$0")/alsa_env.sh"

skip() {
    echo "SKIP: $*"
    exit 77
}
command -v sway >/dev/null || skip "no sway"
compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so" >/dev/null || skip "no Qt wayland platform"

e2e_env_setup
e2e_pacer_start "$pacer" "$E2E_DIR/out.raw" --hold

# The compositor's own runtime folder, which holds its socket.
wl=$E2E_DIR/wayland
mkdir -m 0700 "$wl"
printf 'output HEADLESS-1 resolution 1920x1080\n' >"$wl/config"
run_as=()
if [ "$(id -u)" -eq 0 ]; then
    uid=$(id -u nobody 2>/dev/null) && gid=$(id -g nobody) || skip "no user \"nobody\" to run sway as"
    run_as=(setpriv --reuid="$uid" --regid="$gid" --clear-groups --)
    "${run_as[@]}" true 2>/dev/null || skip "cannot switch to user \"nobody\" here"
    chown "$uid:$gid" "$wl"
    chmod 0755 "$E2E_DIR" # for nobody to reach its folder
fi
"${run_as[@]}" env -i HOME="$wl" XDG_RUNTIME_DIR="$wl" WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=1 \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$wl/config" >"$E2E_DIR/sway.log" 2>&1 &
e2e_track_pid $!
socket=
for _ in $(seq 100); do
    socket=$(find "$wl" -maxdepth 1 -type s -name 'wayland-*' | head -n 1)
    [ -n "$socket" ] && break
    sleep 0.05
done
[ -n "$socket" ] || e2e_fail "sway did not start: $(cat "$E2E_DIR/sway.log")"
# A path: the client's own XDG_RUNTIME_DIR stays the test's.
export WAYLAND_DISPLAY=$socket QT_QPA_PLATFORM=wayland
unset DISPLAY

mkdir "$E2E_DIR/app"
cp "$korvane" "$E2E_DIR/app/korvane"
e2e_write_settings "$E2E_DIR/app" 10 0
settings=$E2E_DIR/app/ZelvosMP3Player.dat
# The place a desktop that tells it stored last time: top 50, left 100.
printf '\x32\x00\x00\x00\x64\x00\x00\x00' | dd of="$settings" conv=notrunc status=none
place() { od -An -td4 -N8 "$settings" | tr -s ' ' | sed 's/^ //'; }

WAYLAND_DEBUG=client "$E2E_DIR/app/korvane" >"$E2E_DIR/first.log" 2>&1 &
first=$!
e2e_track_pid "$first"
shown=
for _ in $(seq 200); do
    grep -q "set_title(\"Zelvo's MP3 Player\")" "$E2E_DIR/first.log" && grep -q 'xdg_toplevel@[0-9]*.configure' "$E2E_DIR/first.log" &&
        shown=yes && break
    e2e_alive "$first" || break
    sleep 0.05
done
[ -n "$shown" ] || e2e_fail "no native window: $(tail -n 20 "$E2E_DIR/first.log")"
echo "the window opened natively on Wayland"

rc=0
XDG_ACTIVATION_TOKEN=korvane-test-token timeout 10 "$E2E_DIR/app/korvane" >"$E2E_DIR/second.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || e2e_fail "the second copy exited with $rc: $(cat "$E2E_DIR/second.log")"
activated=
for _ in $(seq 100); do
    grep -Eq 'xdg_activation_v1@[0-9]+\.activate\("korvane-test-token"' "$E2E_DIR/first.log" && activated=yes && break
    sleep 0.05
done
[ -n "$activated" ] ||
    e2e_fail "no activation with the second start's token: $(grep -i activation "$E2E_DIR/first.log" | tail -n 5)"
echo "a second start had the window activated with its token"

kill -TERM "$first"
e2e_wait_end "$first" "the program did not end"
e2e_reap "$first" || true
[ "$(place)" = "50 100" ] || e2e_fail "the stored place became $(place), not 50 100"
echo "the stored place stayed as read"
e2e_pacer_stop || true
echo PASS
