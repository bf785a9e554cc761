#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   ./quickstart.sh run     install what the build needs, build, start the program
#   ./quickstart.sh test    install, build, run the whole test suite
#   ./quickstart.sh bench   install, build, run the benchmarks
#   ./quickstart.sh sanitize  a Debug build with AddressSanitizer and
#                           UndefinedBehaviorSanitizer; runs the unit and GUI tests
# "test" runs the whole suite and then the sanitizer run.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libxml2-dev libidn2-dev libpsl-dev publicsuffix libcurl4-openssl-dev zlib1g-dev
  dnsmasq-base iproute2 whois time openssl
  dante-server tinyproxy nftables
  python3-markdown
  desktop-file-utils appstream man-db dpkg-dev file lintian
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
  cmake --build build -j "$(nproc)"
}

sanitize() {
  local flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALLOWMERE_BUILD_BENCH=OFF \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build build-sanitize -j "$(nproc)"
  (cd build-sanitize &&
   ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
   ctest --output-on-failure -j "$(nproc)" -L 'unit|gui')
}

cmd="${1:-run}"
case "$cmd" in
  run)
    install_packages; build
    exec ./build/src/tallowmere-pro ;;
  test)
    install_packages; build
    (cd build && ctest --output-on-failure -j "$(nproc)")
    sanitize ;;
  sanitize)
    install_packages; sanitize ;;
  bench)
    install_packages; build
    exec ./bench/run-all.sh build ;;
  *)
    echo "usage: $0 run|test|bench|sanitize" >&2; exit 1 ;;
esac
