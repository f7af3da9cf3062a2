#!/usr/bin/env bash
# Installs the Debian packages the build needs. Idempotent: when everything is
# already present it only checks and returns.
set -euo pipefail

# package -> why we need it
declare -A WHY=(
  [g++]="C++20 compiler"
  [cmake]="build configuration"
  [ninja-build]="build tool"
  [libgtest-dev]="unit tests (GoogleTest)"
  [libgmock-dev]="unit tests (GoogleMock)"
  [libbenchmark-dev]="benchmarks (Google Benchmark)"
  [bison]="score grammar generator"
  [flex]="score scanner generator"
  [libfl-dev]="scanner class header (FlexLexer.h)"
  [clang]="fuzz targets (libFuzzer)"
  [libclang-rt-14-dev]="fuzzer and sanitizer runtimes for clang"
  [libnanoflann-dev]="KD-trees of the nearest-neighbour functions (header-only)"
)
PACKAGES=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev bison flex libfl-dev
  clang libclang-rt-14-dev libnanoflann-dev)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all build packages present"
  exit 0
fi

echo "setup: installing missing packages:"
for p in "${missing[@]}"; do echo "  $p  (${WHY[$p]})"; done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "setup: stopping: packages are missing and this user is not root and has no sudo." >&2
    echo "setup: install them as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
if ! command -v apt-get >/dev/null 2>&1; then
  echo "setup: stopping: apt-get not found; this script expects a Debian machine." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || { echo "setup: stopping: apt-get update failed (network?)" >&2; exit 1; }
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" \
  || { echo "setup: stopping: apt-get install failed for: ${missing[*]}" >&2; exit 1; }
echo "setup: done"
