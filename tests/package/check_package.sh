#!/usr/bin/env bash
# Builds one package format (deb or rpm) from the build tree into a scratch folder and checks
# that the desktop entries, the AppStream metainfo, the manual page and the package itself
# validate without an error, that the package holds every file a desktop needs in its place,
# declares its dependencies by the shared libraries the binary uses, and that its
# after-install script replays the pad's ports only where udev runs.
# Usage: check_package.sh <deb|rpm> <source dir> <build dir> <version>
set -euo pipefail
format=$1
src=$2
build=$3
version=$4
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
fail() { echo "FAIL $*"; status=1; }

for entry in "$src"/data/*.desktop; do
  desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
done
appstreamcli validate --no-net "$src"/data/*.metainfo.xml || fail "appstreamcli validate"

generator=${format^^}
cpack -G "$generator" --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log"
  fail "cpack -G $generator"
  exit 1
}
mkdir "$out/root"
case $format in
  deb)
    package=$(ls "$out"/velmora-sync_"$version"_*.deb)
    contents=$(dpkg-deb -c "$package" | awk '{print $6}' | sed 's|^\.||')
    package_version=$(dpkg-deb -f "$package" Version)
    depends=$(dpkg-deb -f "$package" Depends)
    # dpkg-shlibdeps turns each library into the Debian package that holds it.
    needed=(libgtk-3-0 libwebkit2gtk-4.1-0)
    dpkg-deb -x "$package" "$out/root"
    dpkg-deb -e "$package" "$out/control"
    postinst="$out/control/postinst"
    grep -qx /etc/xdg/autostart/com.velmora.sync.desktop "$out/control/conffiles" ||
      fail "the autostart entry is not a conffile"
    ;;
  rpm)
    package=$(ls "$out"/velmora-sync-"$version"-*.rpm)
    contents=$(rpm -qlp "$package")
    package_version=$(rpm -qp --queryformat '%{VERSION}' "$package")
    depends=$(rpm -qp --requires "$package")
    # rpmbuild names each library by its soname, which every RPM distribution resolves.
    needed=('libgtk-3.so.0()(64bit)' 'libwebkit2gtk-4.1.so.0()(64bit)')
    (cd "$out/root" && rpm2cpio "$package" | cpio -idm --quiet)
    rpm -qp --queryformat '%{POSTIN}' "$package" >"$out/postinst"
    postinst="$out/postinst"
    configuration=$(rpm -qp --configfiles "$package")
    [ "$configuration" = /etc/xdg/autostart/com.velmora.sync.desktop ] ||
      fail "the configuration files are not the autostart entry alone: $configuration"
    # Folders of the system's own packages must not be claimed, or installing clashes with them.
    for shared in /usr /usr/bin /usr/share /usr/share/icons /usr/share/icons/hicolor /usr/lib/udev \
                  /usr/lib/udev/rules.d /etc/xdg/autostart /usr/share/man/man1 /usr/share/applications; do
      grep -qxF "$shared" <<<"$contents" && fail "the package claims the system folder $shared"
    done
    ;;
  *)
    echo "unknown package format $format"
    exit 2
    ;;
esac

echo "files of $(basename "$package"):"
sed 's/^/  /' <<<"$contents"

for path in /usr/bin/velmora-sync \
            /usr/share/applications/com.velmora.sync.desktop \
            /usr/share/metainfo/com.velmora.sync.metainfo.xml \
            /usr/share/icons/hicolor/32x32/apps/com.velmora.sync.png \
            /usr/share/icons/hicolor/128x128/apps/com.velmora.sync.png \
            /usr/share/icons/hicolor/256x256/apps/com.velmora.sync.png \
            /usr/share/man/man1/velmora-sync.1.gz \
            /usr/lib/udev/rules.d/70-velmora-sync.rules \
            /etc/xdg/autostart/com.velmora.sync.desktop \
            /usr/share/doc/velmora-sync/copyright; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
[ "$package_version" = "$version" ] || fail "the package's version $package_version is not $version"
for library in "${needed[@]}"; do
  grep -qF "$library" <<<"$depends" || fail "the dependencies lack $library: $depends"
done

# The files as installed.
root=$out/root
desktop-file-validate "$root/etc/xdg/autostart/com.velmora.sync.desktop" || fail "the installed autostart entry"
# The login start must not pop the window up over the desktop; the launcher's Quit must quit.
grep -qx 'Exec=velmora-sync --autostart' "$root/etc/xdg/autostart/com.velmora.sync.desktop" ||
  fail "the autostart entry does not start with --autostart"
sed -n '/^\[Desktop Action Quit\]/,$p' "$root/usr/share/applications/com.velmora.sync.desktop" |
  grep -qx 'Exec=velmora-sync --quit' || fail "the launcher's Quit action does not run --quit"
cmp -s "$root/usr/lib/udev/rules.d/70-velmora-sync.rules" "$src/data/70-velmora-sync.rules" ||
  fail "the installed udev rule differs from data/70-velmora-sync.rules"
# The program's own idea of its version is the package's.
program_version=$("$root/usr/bin/velmora-sync" --version) || fail "the installed binary's --version"
[ "$program_version" = "Velmora Sync $version" ] ||
  fail "the installed binary says '$program_version', the package is $version"
manual_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/velmora-sync.1.gz" 2>&1 >/dev/null) ||
  fail "man cannot format the installed page"
[ -z "$manual_warnings" ] || fail "the installed manual page has warnings: $manual_warnings"

# The after-install script: a run where udev runs reloads the rules and replays the tty
# ports; a run without udev (an image build, a container) does nothing and succeeds. Both in
# a private mount namespace, with a stand-in udevadm that records its arguments.
grep -q 'udevadm trigger --subsystem-match=tty' "$postinst" || fail "the after-install script does not replay the ports"
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  mkdir "$out/bin"
  printf '#!/bin/sh\necho "$*" >>"%s/udevadm.calls"\n' "$out" >"$out/bin/udevadm"
  chmod +x "$out/bin/udevadm" "$postinst"
  for udev in running absent; do
    rm -f "$out/udevadm.calls"
    unshare -m --propagation private sh -c '
      set -e
      mount -t tmpfs none /run
      if [ "$1" = running ]; then
        mkdir /run/udev
        python3 -c "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])" /run/udev/control
      fi
      PATH="$2:$PATH" "$3" configure' sh "$udev" "$out/bin" "$postinst" ||
      fail "the after-install script fails with udev $udev"
    calls=$(cat "$out/udevadm.calls" 2>/dev/null || true)
    if [ $udev = running ]; then
      grep -qx 'control --reload' <<<"$calls" && grep -qx 'trigger --subsystem-match=tty --action=change' <<<"$calls" ||
        fail "with udev running the after-install script ran: $calls"
    else
      [ -z "$calls" ] || fail "without udev the after-install script ran: $calls"
    fi
  done
else
  echo "the after-install script is only read, not run: that needs root and unshare"
fi

case $format in
  # Run as root, lintian refuses to unpack unless told it may.
  deb) lintian --allow-root --fail-on error --tag-display-limit 0 "$package" || fail "lintian reports errors" ;;
  rpm) rpmlint --config "$src/packaging/rpmlint.toml" "$package" || fail "rpmlint reports errors" ;;
esac
exit $status
