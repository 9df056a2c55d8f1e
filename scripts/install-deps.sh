#!/usr/bin/env bash
# Installs every Debian package Pictoralynx needs to build, test and benchmark.
# Idempotent: does nothing (and says nothing) when everything is present.
set -euo pipefail

PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config ccache
  # libraries
  qt6-base-dev qt6-base-dev-tools
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libopenjp2-7-dev libraw-dev
  libcurl4-openssl-dev libsane-dev libglib2.0-dev gsettings-desktop-schemas libturbojpeg0-dev libkissfft-dev liblcms2-dev libdeflate-dev libxcb1-dev
  libwebp-dev libavif-dev libheif-dev libjxl-dev librsvg2-dev libcairo2-dev
  libavformat-dev libavcodec-dev libswscale-dev qt6-translations-l10n
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus-daemon python3-dbus python3-gi openssl
  # independent reference tools used by tests and benchmarks
  imagemagick netpbm libtiff-tools libopenjp2-tools dcmtk poppler-utils ghostscript
  qpdf gifsicle libjpeg-turbo-progs libvips-tools hyperfine python3-pil time libraw-bin
  webp libavif-bin libheif-examples libjxl-tools librsvg2-bin ffmpeg sane-utils python3-numpy
  # packaging: the .deb (dependencies from dpkg-shlibdeps) and its checks
  dpkg-dev desktop-file-utils appstream bash-completion
  # fuzzing (clang with libFuzzer and sanitizers)
  clang libclang-rt-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
