#!/usr/bin/env bash
# The Debian package made by CPack from this build for /usr: named korvane_<version>_<arch>.deb,
# accepted by lintian without errors, its control fields, no maintainer scripts (so removing it
# leaves only the users' own settings), and its files, unpacked with dpkg -x, where they belong.
# Nothing is installed on this machine.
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

work=$(mktemp -d -t korvane-package.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" -D CPACK_PACKAGING_INSTALL_PREFIX=/usr) >"$work/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$work/cpack.log")"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$work/out/korvane_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/out")"
echo "built $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = korvane ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
grep -q 'libqt6widgets6' <<<"$(field Depends)" || fail "Depends lacks the Qt libraries: $(field Depends)"
grep -q 'libmpg123-0' <<<"$(field Depends)" || fail "Depends lacks libmpg123: $(field Depends)"
if grep -q 'qt6-qpa-plugins' <<<"$(field Depends)"; then
    fail "Depends names qt6-qpa-plugins, which the player does not use"
fi
[ "$(field Recommends)" = "fonts-wine, qt6-wayland, xdg-utils" ] || fail "Recommends is $(field Recommends)"
echo "depends: $(field Depends)"

control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[ "$control" = "control md5sums " ] || fail "control archive holds: $control"
echo "no maintainer scripts, no conffiles"

lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
    fail "lintian: $(cat "$work/lintian.log")"
echo "lintian: no errors ($(grep -c '^W:' "$work/lintian.log" || true) warnings)"

dpkg -x "$deb" "$work/root"
id=org.korvane.Korvane
for f in bin/korvane share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$id.svg share/icons/hicolor/48x48/apps/$id.png \
    share/man/man1/korvane.1.gz share/korvane/PlayerHelp.html \
    share/doc/korvane/copyright share/doc/korvane/changelog.gz; do
    [ -f "$work/root/usr/$f" ] || fail "the package lacks /usr/$f"
done
outside=$(cd "$work/root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "files outside /usr: $outside"
[ "$(cd "$work/root/usr" && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ')" = "./bin ./share " ] ||
    fail "/usr holds more than bin and share"
case $(file -b "$work/root/usr/bin/korvane") in
*"not stripped"*) fail "the program is not stripped" ;;
esac
echo "files under /usr as installed"
echo PASS
