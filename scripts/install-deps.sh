#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, and only those that are missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libepoxy-dev libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0
  libglfw3-dev libimgui-dev libpng-dev zlib1g-dev liblz4-dev
  xvfb xauth
  libglm-dev libmeshoptimizer-dev
  libdeflate-dev  # CRC-32 with carry-less multiply for the vertex cache's key hashes
  clang libclang-rt-14-dev  # libFuzzer with ASan and UBSan for the image readers' fuzz targets
  libstb-dev libsquish-dev  # independent TGA and block decoders the image library is checked against
  libbson-dev nlohmann-json3-dev  # model files: BSON both ways; JSON text read through a SAX handler
  libassimp-dev libturbojpeg0-dev  # models of common formats; JPEG textures read and written
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
  else
    # Without root and without sudo nothing can be installed from here: say what is missing and how to get it.
    echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
    echo "install-deps: run as root (or ask an administrator to run):" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
