#!/usr/bin/env bash
# The main job on the bundled example: installs what the build needs (once), builds the
# command-line host alone in a Release build, and follows examples/prelude.score against
# its bundled MIDI performance, printing what the object sends out with dates.
# Arguments replace the default command line of corvala-host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh host >&2

BUILD="${BUILD_DIR:-build/release}"
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVALA_TESTS=OFF \
  -DCORVALA_BENCH=OFF "${LAUNCHER[@]}" >&2
cmake --build "$BUILD" --target corvala-host >&2

if [ $# -eq 0 ]; then
  set -- follow examples/prelude.score --midi examples/prelude-performance.mid \
    --receive pad --receive harm --receive bell --receive filt
fi
exec "$BUILD/tools/corvala-host/corvala-host" "$@"
