#!/usr/bin/env bash
# `cmake --install` into a temporary DESTDIR: exactly the expected files in the GNU layout, a desktop
# entry and AppStream metadata their validators accept, icons at their sizes, a readable manual page.
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $0 <build-dir>" >&2
    exit 2
fi
build=$1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

dest=$(mktemp -d -t korvane-install.XXXXXX)
trap 'rm -rf -- "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr/local >"$dest.log" 2>&1 || fail "install: $(cat "$dest.log")"
rm -f -- "$dest.log"
root=$dest/usr/local
id=org.korvane.Korvane
sizes=(16 22 24 32 48 64 128 256)

expected=(
    bin/korvane
    share/applications/$id.desktop
    share/doc/korvane/changelog.gz
    share/doc/korvane/copyright
    share/icons/hicolor/scalable/apps/$id.svg
    share/korvane/PlayerHelp.html
    share/man/man1/korvane.1.gz
    share/metainfo/$id.metainfo.xml
)
for size in "${sizes[@]}"; do expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png"); done
actual=$(cd "$dest" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf 'usr/local/%s\n' "${expected[@]}" | sort)
[ "$actual" = "$wanted" ] || fail "installed files differ from the layout:
$(diff <(echo "$wanted") <(echo "$actual") || true)"
echo "layout: ${#expected[@]} files where GNUInstallDirs puts them"

[ -x "$root/bin/korvane" ] || fail "the program is not executable"
# Every library comes from the system's folders. A search path of the program's own makes the loader
# look elsewhere first at every start, and an empty entry in it means the current folder.
for program in "$root/bin/korvane" "$build/src/korvane"; do
    paths=$(readelf -d "$program" | grep -E '\((RUNPATH|RPATH)\)' || true)
    [ -z "$paths" ] || fail "$program carries a library search path: $paths"
done
echo "no library search path of its own, installed or built"
for f in "${expected[@]}"; do
    [ "$f" = bin/korvane ] && continue
    [ "$(stat -c %a "$root/$f")" = 644 ] || fail "$f has mode $(stat -c %a "$root/$f")"
done

desktop=$root/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the entry"
grep -qx "Exec=korvane %f" "$desktop" || fail "Exec does not start the installed program"
grep -qx "Icon=$id" "$desktop" || fail "Icon is not the installed icon's name"
grep -qx "MimeType=audio/mpeg;audio/x-mpegurl;" "$desktop" || fail "MimeType is not MP3 and M3U"
grep -qx "StartupWMClass=korvane" "$desktop" || fail "StartupWMClass does not name the window's class"
echo "desktop entry valid"

appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml" || fail "appstreamcli rejects the metadata"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$root/share/metainfo/$id.metainfo.xml" ||
    fail "the metadata does not launch the desktop entry"
grep -q '@[A-Z_]*@' "$root/share/metainfo/$id.metainfo.xml" && fail "an unfilled @VARIABLE@ in the metadata"
echo "metadata valid"

# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }
for size in "${sizes[@]}"; do
    png=$root/share/icons/hicolor/${size}x${size}/apps/$id.png
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
    [ "$(png_size "$png")" = "${size}x${size}" ] || fail "$png is $(png_size "$png")"
done
# The largest one is drawn, not empty: many different bytes after compression.
[ "$(stat -c %s "$root/share/icons/hicolor/256x256/apps/$id.png")" -gt 2000 ] || fail "the 256 px icon looks empty"
echo "icons at ${sizes[*]} px"

man_text=$(zcat "$root/share/man/man1/korvane.1.gz")
grep -q '^\.TH KORVANE 1 ' <<<"$man_text" || fail "the manual page has no title line"
grep -q '@[A-Z_]*@' <<<"$man_text" && fail "an unfilled @VARIABLE@ in the manual page"
if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$root/share/man/man1/korvane.1.gz" 2>&1 >/dev/null) || true
    [ -z "$warnings" ] || fail "man warns: $warnings"
fi
echo "manual page readable"
echo PASS
