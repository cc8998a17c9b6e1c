#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every target for a while from the generated seeds, the
# saved regression inputs and the real files in ../shared/corpus (when present).
#
#   fuzz/smoke.sh [seconds per target]        (default 30)
#
# Environment: PEMRA_FUZZ_JOBS (targets run at once, default: the number of cores),
# PEMRA_FUZZ_WORK (folder for the growing corpora, logs and findings; default: a new temporary
# folder), PEMRA_CORPUS_DIR (the real files).
#
# Exits 0 when every target ran its time without a finding, 1 on a finding (crash, leak,
# timeout, sanitizer report, memory limit), 2 when the targets cannot be built. Without clang and
# its libFuzzer runtime the run is skipped with a note and exit status 0.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-30}
jobs=${PEMRA_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
corpus=${PEMRA_CORPUS_DIR:-$root/../shared/corpus}
work=${PEMRA_FUZZ_WORK:-}
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/pemra-fuzz.XXXXXX")
fi
mkdir -p "$work"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz smoke skipped: clang++ is not installed"
  exit 0
fi
probe=$work/probe
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  >"$probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe.cpp" -o "$probe" >/dev/null 2>&1; then
  echo "fuzz smoke skipped: clang++ cannot link libFuzzer programs here"
  exit 0
fi

echo "== building the fuzz targets"
if ! (cd "$root" && cmake --workflow --preset fuzz) >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  echo "fuzz smoke: the fuzz targets did not build (log: $work/build.log)"
  exit 2
fi
bin=$root/build/fuzz/fuzz

# AddressSanitizer keeps up to 256 MB of freed memory in quarantine, which counts against the
# memory limit below although the program no longer holds it; a smaller quarantine keeps the limit
# a measure of what the program itself takes.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}

seeds=$work/seeds
if [ -x "$bin/fuzz_make_seeds" ]; then
  "$bin/fuzz_make_seeds" "$seeds" "$corpus" 2>/dev/null || echo "note: no generated seeds"
fi

# The real files each target reads, and its dictionary.
real_dirs() {
  case $1 in
    mac) echo "$corpus/mac" ;;
    macwrap) echo "$corpus/mac-wrapped" ;;
    icns) echo "$corpus/icns" ;;
    os2) echo "$corpus/os2" ;;
    win) echo "$corpus/ico" ;;
    xbm | xbm_mask) echo "$corpus/xbm" ;;
    detect) echo "$corpus/mac $corpus/mac-wrapped $corpus/os2 $corpus/ico $corpus/xbm" ;;
  esac
}
dict_for() {
  local d=$root/fuzz/dicts
  case $1 in
    mac | macwrap | icns | os2 | win | xbm) echo "$d/$1.dict" ;;
    xbm_mask) echo "$d/xbm.dict" ;;
    detect | convert)
      cat "$d"/*.dict >"$work/all.dict"
      echo "$work/all.dict"
      ;;
  esac
}

run_target() {
  local t=$1 dirs=() d
  mkdir -p "$work/$t/corpus" "$work/$t/findings"
  for d in "$seeds/$t" "$root/fuzz/regressions/$t" "$root/fuzz/regressions/common" $(real_dirs "$t"); do
    [ -d "$d" ] && dirs+=("$d")
  done
  local dict
  dict=$(dict_for "$t")
  local args=(-max_total_time="$secs" -rss_limit_mb=512 -timeout=5 -close_fd_mask=3
              -print_final_stats=1 -artifact_prefix="$work/$t/findings/")
  [ -n "$dict" ] && args+=(-dict="$dict")
  # The first folder takes the new inputs; the others are only read.
  "$bin/fuzz_$t" "$work/$t/corpus" "${dirs[@]}" "${args[@]}" >"$work/$t/log.txt" 2>&1
  echo $? >"$work/$t/status"
}

targets=(detect mac macwrap icns os2 win xbm xbm_mask colordb convert)
echo "== running ${#targets[@]} targets for ${secs} s each, $jobs at a time (work folder: $work)"
running=0
for t in "${targets[@]}"; do
  if [ ! -x "$bin/fuzz_$t" ]; then
    echo "fuzz smoke: fuzz_$t was not built"
    exit 2
  fi
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
for t in "${targets[@]}"; do
  status=$(cat "$work/$t/status" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log.txt")
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$work/$t/log.txt")
  if [ "$status" = 0 ]; then
    echo "fuzz_$t: ${runs:-?} runs in ${secs} s, peak RSS ${rss:-?} MB, no finding"
  else
    failed=1
    echo "fuzz_$t: FINDING (exit status $status); log $work/$t/log.txt"
    grep -E "^(==[0-9]+==ERROR|SUMMARY|.*runtime error)" "$work/$t/log.txt" | head -n 5
    ls "$work/$t/findings" 2>/dev/null | sed 's/^/  kept: /'
  fi
done
exit $failed
