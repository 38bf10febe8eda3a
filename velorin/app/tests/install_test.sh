#!/usr/bin/env bash
# The installed program: `cmake --install` into a temporary prefix gives a
# tree whose bin/velorin starts from any folder, registers its modules, adds
# the files named on its command line and keeps its settings under
# XDG_CONFIG_HOME; the launcher entry validates; the Debian package holds the
# same tree and names the packages it needs.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "install"; }

for program in velorin velorin-cli; do
  [ "$(readlink "$prefix/bin/$program")" = ../lib/velorin/$program ] || fail "bin/$program is not a link into lib/velorin"
done
for f in velorin libbrantel.so dravik.ax rmsp.ax qtalt.ax help/index.html installed; do
  [ -e "$prefix/lib/velorin/$f" ] || fail "lib/velorin/$f missing"
done
for s in 16 32 48 64 128 256; do
  [ -f "$prefix/share/icons/hicolor/${s}x${s}/apps/velorin.png" ] || fail "icon ${s}x${s} missing"
done
desktop=$prefix/share/applications/velorin.desktop
desktop-file-validate "$desktop" || fail "launcher entry does not validate"
grep -q '^Exec=velorin %F$' "$desktop" || fail "Exec line"
grep -q '^Categories=AudioVideo;Video;' "$desktop" || fail "Categories line"
grep -q '^MimeType=.*video/mp4;.*audio/mpeg;' "$desktop" || fail "MimeType line"

# Started through the link from another folder, with two files named on the
# command line; it ends itself once they are added. A module it cannot
# register, or a file it cannot add, would open a box and it would not end.
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc=size=322x240:rate=25 \
  -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac "$work/one.mp4"
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i sine=frequency=330:sample_rate=44100 -t 1 "$work/two.mp3"
mkdir -p "$work/elsewhere" "$work/home"
(cd "$work/elsewhere" &&
  HOME=$work/home XDG_CONFIG_HOME=$work/xdg QT_QPA_PLATFORM=offscreen VELORIN_SIGNAL_AT=files-added:TERM \
  timeout 120 "$prefix/bin/velorin" "$work/one.mp4" "$work/two.mp3" > "$work/out.log" 2>&1) ||
  { cat "$work/out.log"; fail "installed program did not start and end cleanly"; }
grep -q "reinstall" "$work/out.log" && { cat "$work/out.log"; fail "a module was not registered"; }
[ -f "$work/xdg/velorin/config.ini" ] || fail "config.ini not under XDG_CONFIG_HOME"
grep -q '^\[AppData\]' "$work/xdg/velorin/config.ini" || fail "config.ini has no settings"
[ ! -e "$prefix/lib/velorin/config.ini" ] || fail "config.ini written into the installed tree"

# The command-line converter of the tree reads the same user settings.
env -u DISPLAY HOME=$work/home XDG_CONFIG_HOME=$work/xdg "$prefix/bin/velorin-cli" --list-categories > "$work/cats.txt" ||
  fail "installed velorin-cli does not run"
grep -qi '^PSP' "$work/cats.txt" || { cat "$work/cats.txt"; fail "velorin-cli lists no categories"; }

# The Debian package of the same tree.
(cd "$build" && cpack -G DEB -B "$work/pkg" > "$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/pkg/velorin_*_amd64.deb)
depends=$(dpkg-deb -f "$deb" Depends)
# Every system library the installed tree links directly comes from a package
# the package names (a new link, such as Qt's SVG module, must not be missed).
for f in "$prefix"/lib/velorin/velorin "$prefix"/lib/velorin/velorin-cli "$prefix"/lib/velorin/*.so* "$prefix"/lib/velorin/*.ax; do
  objdump -p "$f" | awk '/NEEDED/ {print $2}'
done | sort -u > "$work/needed"
ldconfig -p > "$work/ldcache"
while read -r lib; do
  [ -e "$prefix/lib/velorin/$lib" ] && continue  # ships inside the package
  path=$(awk -v l="$lib" '$1 == l && /x86-64/ {print $NF; exit}' "$work/ldcache")
  [ -n "$path" ] || fail "cannot find $lib"
  pkg=
  real=$(readlink -f "$path")
  # dpkg knows a file by the path its package ships, with or without /usr.
  for candidate in "$real" "$path" "${real#/usr}" "/usr$path"; do
    pkg=$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1 || true)
    [ -n "$pkg" ] && break
  done
  [ -n "$pkg" ] || fail "no package holds $lib"
  [[ "$depends" == *"$pkg"* ]] || fail "Depends lacks $pkg (for $lib): $depends"
done < "$work/needed"
# Opened at run time rather than linked (pictures that need filtering).
[[ "$depends" == *libavfilter8* ]] || fail "Depends lacks libavfilter8: $depends"
dpkg-deb -c "$deb" > "$work/contents"
grep -q '\./usr/bin/velorin -> \.\./lib/velorin/velorin' "$work/contents" || fail "package lacks usr/bin/velorin"
grep -q '\./usr/lib/velorin/dravik.ax' "$work/contents" || fail "package lacks the modules"
grep -q '\./usr/bin/velorin-cli -> \.\./lib/velorin/velorin-cli' "$work/contents" || fail "package lacks usr/bin/velorin-cli"
grep -q '\./usr/share/applications/velorin.desktop' "$work/contents" || fail "package lacks the launcher entry"
echo "install test passed"
