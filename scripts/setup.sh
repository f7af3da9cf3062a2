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
  [clang]="fuzz targets (libFuzzer); the run-time compiler builds score functions with clang++"
  [libclang-rt-14-dev]="fuzzer and sanitizer runtimes for clang"
  [libnanoflann-dev]="KD-trees of the nearest-neighbour functions (header-only)"
  [libfftw3-dev]="FFT of the listening machine's spectral front end"
  [pkg-config]="finds FFTW for the build"
  [locales]="a decimal-comma locale for the test that numbers ignore the locale"
  [libsundials-arkode5]="ODE integrator (ARKStep; carries its vectors, dense matrices and solvers)"
  [liblapack-dev]="LU factorisation of the ODE integrator's LAPACK solver (lapack = true)"
  [lua5.4]="benchmark peer of the evaluator and collections benchmarks (bench/lua)"
  [python3]="the layer check's figures (scripts/layer-figures.py)"
)
# corvala-host reads audio performances (follow --audio) with libsndfile.
WHY[libsndfile1-dev]="audio files of the command-line host (libsndfile)"
# OSC traffic of the object: packets built and parsed with oscpack.
WHY[liboscpack-dev]="OSC packet encoding and decoding (oscpack)"
# The editor link announces the object and finds tablets with DNS-SD (avahi).
WHY[libavahi-client-dev]="service publication and discovery of the editor link (avahi)"
# The network tests talk to real OSC peers on the loopback.
WHY[liblo-tools]="OSC peers of the network tests (oscsend, oscdump)"
# The static analysis renders its graph with dot; without it the graph file is still written.
WHY[graphviz]="renders the static-analysis graph (dot)"
# The system library plots through gnuplot; its test renders a plot to PNG.
WHY[gnuplot-nox]="plots of the score's @gnuplot (and the test that renders one)"
# The audio accuracy benchmark renders performances with a General MIDI synthesiser; it
# skips with a message without them.
WHY[fluidsynth]="renders performances to audio for bench_audio_render"
WHY[fluid-soundfont-gm]="the General MIDI soundfont bench_audio_render plays"

# What is installed depends on what is wanted: "host" for the library and corvala-host,
# "tests" for those and the tests (what CI runs), nothing for everything, benchmarks too.
WANT="${1:-all}"
case "$WANT" in
  host | tests | all) ;;
  *) echo "setup: usage: setup.sh [host|tests|all]" >&2; exit 2 ;;
esac
PACKAGES=(g++ cmake ninja-build bison flex libfl-dev libnanoflann-dev libfftw3-dev pkg-config
  libsundials-arkode5 liblapack-dev libsndfile1-dev liboscpack-dev libavahi-client-dev)
if [ "$WANT" != host ]; then
  PACKAGES+=(libgtest-dev libgmock-dev clang libclang-rt-14-dev locales graphviz gnuplot-nox liblo-tools
    python3)
fi
if [ "$WANT" = all ]; then
  PACKAGES+=(libbenchmark-dev lua5.4 fluidsynth fluid-soundfont-gm)
fi
# Generated when missing; the tests try them in this order.
COMMA_LOCALE=de_DE.UTF-8

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The SUNDIALS headers ship only in libsundials-dev, whose dependencies (MPI, PETSc, hypre,
# gfortran: about 250 packages and 4 GB) the build never uses. Its archive is fetched alone
# and only the headers are unpacked, in the version of the installed library.
SUNDIALS_HEADER_DIR=/opt/corvala/sundials/include
has_sundials_headers() {
  [ -f /usr/include/arkode/arkode_arkstep.h ] || [ -f "$SUNDIALS_HEADER_DIR/arkode/arkode_arkstep.h" ]
}

has_comma_locale() {
  [ "$WANT" = host ] || locale -a 2>/dev/null | grep -qiE '^(de_DE|fr_FR)\.utf-?8$'
}

if [ ${#missing[@]} -eq 0 ] && has_comma_locale && has_sundials_headers; then
  echo "setup: all build packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "setup: stopping: this user is not root and has no sudo; as root run:" >&2
    [ ${#missing[@]} -eq 0 ] || echo "setup:   apt-get install ${missing[*]}" >&2
    has_comma_locale || echo "setup:   localedef -i ${COMMA_LOCALE%%.*} -f UTF-8 $COMMA_LOCALE" >&2
    has_sundials_headers || echo "setup:   rerun this script as root for the SUNDIALS headers" >&2
    exit 1
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing missing packages:"
  for p in "${missing[@]}"; do echo "  $p  (${WHY[$p]})"; done
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "setup: stopping: apt-get not found; this script expects a Debian machine." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq || { echo "setup: stopping: apt-get update failed (network?)" >&2; exit 1; }
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    || { echo "setup: stopping: apt-get install failed for: ${missing[*]}" >&2; exit 1; }
fi

if ! has_sundials_headers; then
  echo "setup: unpacking the SUNDIALS headers into $SUNDIALS_HEADER_DIR"
  version=$(dpkg-query -W -f='${Version}' libsundials-arkode5)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  $SUDO apt-get update -qq || true
  (cd "$work" && apt-get download -qq "libsundials-dev=$version") \
    || { echo "setup: stopping: could not fetch libsundials-dev $version" >&2; exit 1; }
  dpkg-deb -x "$work"/libsundials-dev_*.deb "$work/root"
  $SUDO mkdir -p "$SUNDIALS_HEADER_DIR"
  for d in arkode nvector sundials sunlinsol sunmatrix sunnonlinsol; do
    $SUDO cp -r "$work/root/usr/include/$d" "$SUNDIALS_HEADER_DIR/"
  done
fi

if ! has_comma_locale; then
  echo "setup: generating the locale $COMMA_LOCALE"
  # Enabled in locale.gen too, so that a later locale-gen keeps it.
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i "s/^# *\($COMMA_LOCALE UTF-8\)/\1/" /etc/locale.gen
  fi
  $SUDO localedef -i "${COMMA_LOCALE%%.*}" -f UTF-8 "$COMMA_LOCALE" \
    || { echo "setup: stopping: could not generate $COMMA_LOCALE" >&2; exit 1; }
fi
echo "setup: done"
