#!/bin/sh
# Benchmark: builds the release program (unless PEMRA names one), generates the inputs, measures
# pemra against netpbm and ImageMagick and writes bench/RESULTS.md.
#
#   bench/run.sh                    build with the release preset, then measure
#   PEMRA=/path/to/pemra bench/run.sh
#
# Needs python3; uses hyperfine, netpbm, ImageMagick, png2icns and /usr/bin/time when installed
# (Debian: apt-get install hyperfine netpbm imagemagick icnsutils time). Takes a few minutes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
if [ -z "${PEMRA:-}" ]; then
  (cd "$root" && cmake --workflow --preset release >/dev/null)
  PEMRA="$root/build/release/pemra"
fi
work=${BENCH_WORK:-"$root/build/bench"}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$here/bench.py" "$PEMRA" "$work" "$here/RESULTS.md"
