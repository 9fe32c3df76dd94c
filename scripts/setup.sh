#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: packages already installed are not touched, and apt is not run
# at all when nothing is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache lld
  # libraries the runtime links
  libsdl2-dev libimgui-dev libstb-dev libtoml11-dev libtomlplusplus-dev libfmt-dev zlib1g-dev libx11-dev
  liblzma-dev libzstd-dev libflac-dev libgl-dev libvulkan-dev
  # shaders, tests and benchmarks (the launcher tests press the pointer and keys through XTest, and the
  # window tests look at a window as each frame reaches it through DAMAGE)
  glslc libgtest-dev libbenchmark-dev libxtst-dev libxdamage-dev
  # fuzzing: clang 14 and its runtime, which holds libFuzzer and FuzzedDataProvider.h
  clang libclang-rt-14-dev
  # guest test programs for the console's CPU
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  # programs the runtime or its tests call
  xdelta3 mame-tools zenity python3
  # archives like the ones users install mods from, for the installer's tests
  zip
  # the launcher's fonts (Latin, Japanese, symbols)
  fonts-lato fonts-noto-core fonts-noto-cjk
  # software OpenGL and Vulkan, and a virtual display for tests, with a desktop's window manager
  libgl1-mesa-dri libglx-mesa0 mesa-vulkan-drivers xvfb xauth openbox
  # Vulkan validation for the Vulkan tests
  vulkan-validationlayers
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
