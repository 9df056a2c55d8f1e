#!/usr/bin/env bash
# Builds the Debian package from build/, installs it with apt-get, runs the installed
# programs from their installed places and removes the package again (on every exit path).
# Needs root (or sudo). Used by CI; runs one at a time on a machine (a lock).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

rm -f build/pictoralynx_*.deb
if ! out=$(cd build && cpack -G DEB 2>&1); then echo "$out"; exit 1; fi
deb=$(ls "$root"/build/pictoralynx_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Depends

export DEBIAN_FRONTEND=noninteractive
uninstall() { $SUDO apt-get remove -y -qq pictoralynx >/dev/null 2>&1 || true; }
work=$(mktemp -d)
exec 9>/tmp/pictoralynx-package-check.lock
flock 9
trap 'uninstall; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# A package of the same version left by another branch would otherwise be kept.
uninstall
$SUDO apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
dpkg -L pictoralynx | grep -E '^/usr/(bin|lib|share/pictoralynx)/' | sort

echo "== desktop entry and metainfo"
desktop-file-validate /usr/share/applications/pictoralynx.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.example.pictoralynx.metainfo.xml
man -w pictoralynx-cli >/dev/null
test -f /usr/share/pictoralynx/Pictoralynx_en.html || { echo "the user guide is not installed"; exit 1; }

echo "== the installed command-line tool"
cli=/usr/bin/pictoralynx-cli
"$cli" formats | grep -E '^4096 +Camera RAW .* yes +no$' >/dev/null || {
  echo "the installed tool did not load its RAW plug-in"; exit 1; }
cp tests/data/raw/tinydng/colorchart.dng tests/data/jpeg/pillow/flower.jpg "$work/"
(cd "$work" && "$cli" convert --to png colorchart.dng flower.jpg)
"$cli" info "$work/colorchart.png" "$work/flower.png"
# The video helper lives in the private library folder too.
if command -v ffmpeg >/dev/null; then
  ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 3 -c:v mjpeg "$work/clip.avi"
  (cd "$work" && "$cli" convert --to png clip.avi)
  "$cli" info "$work/clip.png" | grep -q '"width":64' || { echo "the installed tool did not decode AVI"; exit 1; }
fi

echo "== the installed program, offscreen"
mkdir -m 700 "$work/home" "$work/run"
log=$work/timing.log
HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=offscreen \
  PICTORALYNX_TIMING_LOG=$log /usr/bin/pictoralynx "$work/flower.jpg" 2>"$work/stderr" &
pid=$!
for _ in $(seq 120); do
  grep -q ' shown ' "$log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
# "ready" is logged only once a language pack was loaded; the RAW plug-in stays mapped.
plugin=$(grep -c '/usr/lib/pictoralynx/dcrawlib.so' "/proc/$pid/maps" 2>/dev/null || true)
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
cat "$log" 2>/dev/null || true
if ! grep -q ' ready' "$log" 2>/dev/null || ! grep -q ' shown ' "$log" || [ "${plugin:-0}" -eq 0 ] || [ "$status" -ne 0 ]; then
  echo "the installed program did not start, load its language pack and plug-in, show the file and exit cleanly"
  cat "$work/stderr"
  exit 1
fi
echo "program: language pack loaded, plug-in loaded, file shown, exit status 0"
