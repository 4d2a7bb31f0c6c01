#!/usr/bin/env bash
# Builds the Debian package from the build tree into a scratch folder and checks that the
# desktop entries, the AppStream metainfo and the package itself validate without an error,
# and that the package holds every file a desktop needs.
# Usage: check_package.sh <source dir> <build dir>
set -euo pipefail
src=$1
build=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
fail() { echo "FAIL $*"; status=1; }

for entry in "$src"/data/*.desktop; do
  desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
done
appstreamcli validate --no-net "$src"/data/*.metainfo.xml || fail "appstreamcli validate"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log"
  fail "cpack"
  exit 1
}
deb=$(ls "$out"/velmora-sync_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/velmora-sync \
            ./usr/share/applications/com.velmora.sync.desktop \
            ./usr/share/metainfo/com.velmora.sync.metainfo.xml \
            ./usr/share/icons/hicolor/32x32/apps/com.velmora.sync.png \
            ./usr/share/icons/hicolor/128x128/apps/com.velmora.sync.png \
            ./usr/share/icons/hicolor/256x256/apps/com.velmora.sync.png \
            ./usr/lib/udev/rules.d/70-velmora-sync.rules \
            ./etc/xdg/autostart/com.velmora.sync.desktop \
            ./usr/share/doc/velmora-sync/copyright; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
# The dependencies come from the binary's shared libraries.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
mkdir "$out/root"
dpkg-deb -x "$deb" "$out/root"
desktop-file-validate "$out/root/etc/xdg/autostart/com.velmora.sync.desktop" || fail "the installed autostart entry"
# The login start must not pop the window up over the desktop; the launcher's Quit must quit.
grep -qx 'Exec=velmora-sync --autostart' "$out/root/etc/xdg/autostart/com.velmora.sync.desktop" ||
  fail "the autostart entry does not start with --autostart"
sed -n '/^\[Desktop Action Quit\]/,$p' "$out/root/usr/share/applications/com.velmora.sync.desktop" |
  grep -qx 'Exec=velmora-sync --quit' || fail "the launcher's Quit action does not run --quit"

# Run as root, lintian refuses to unpack unless told it may.
lintian --allow-root --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"
exit $status
