#!/usr/bin/env bash
# Compression of the yatz presets at the CRFs they are meant for: encodes
# each clip with each setting at CRF 18, 23, 28 and 33, measures PSNR-Y and
# SSIM of the decoded stream against the source with the reference decoder,
# and prints each setting's BD-rate against the next faster one (and against
# the first). Not a test: it takes minutes to hours (placebo at 720p).
#
#   scripts/preset-bdrate.sh [options]
#     --program PATH   encoder (default: build/yatz of this tree)
#     --clips "A B"    clip files in .clips (default: the 720p dog and pan)
#     --frames N       pictures per encode (default: 30)
#     --presets "..."  presets to compare, fastest first
#                      (default: veryfast faster fast medium slow slower veryslow placebo)
#     --config NAME=OPTS
#                      compare option sets instead of presets, in the order
#                      given (repeatable; to bisect the options of one step)
#     --extra "OPTS"   options added to every encode (e.g. "--tune psnr")
#     --crfs "..."     CRF values (default: 18 23 28 33)
#     --jobs J         encodes run at once (default: 3), each with --threads 1
#     --out FILE       keep the measurements (default: a temporary file)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
program="$top/build/yatz"
clips="dog_1280x720_41f.y4m pan_1280x720_60f.y4m"
frames=30
presets="veryfast faster fast medium slow slower veryslow placebo"
extra=""
crfs="18 23 28 33"
jobs=3
out=""
configs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program="$2"; shift 2 ;;
    --clips) clips="$2"; shift 2 ;;
    --frames) frames="$2"; shift 2 ;;
    --presets) presets="$2"; shift 2 ;;
    --config) configs+=("$2"); shift 2 ;;
    --extra) extra="$2"; shift 2 ;;
    --crfs) crfs="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
refdec="$(cd "$top/.." && pwd)/shared/tools/refdec"
[ -x "$refdec" ] || refdec="$top/../shared/tools/refdec"
[ -x "$program" ] || { echo "no encoder at $program" >&2; exit 1; }
if [ ${#configs[@]} -eq 0 ]; then
  for p in $presets; do configs+=("$p=--preset $p"); done
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/preset-bdrate.XXXXXX")"
trap 'rm -rf "$work"' EXIT
[ -n "$out" ] || out="$work/measurements.txt"
: > "$out"

# The first pictures of each clip as the measuring reference.
for clip in $clips; do
  "$refdec" ffmpeg -v error -i "$top/.clips/$clip" -frames:v "$frames" -f yuv4mpegpipe -y "$work/$clip.ref.y4m"
done

# Four NUL-separated fields per encode: clip, setting name, options, CRF.
for clip in $clips; do
  for c in "${configs[@]}"; do
    for crf in $crfs; do
      printf '%s\0%s\0%s\0%s\0' "$clip" "${c%%=*}" "${c#*=} $extra" "$crf"
    done
  done
done > "$work/jobs"

encode_one() {
  local clip="$1" name="$2" opts="$3" crf="$4"
  local stream="$work/$clip.$name.$crf.264"
  # shellcheck disable=SC2086
  "$program" $opts --crf "$crf" --threads 1 --frames "$frames" --quiet -o "$stream" "$top/.clips/$clip" \
    2>"$stream.log" || { echo "encode failed: $clip $name crf $crf" >&2; cat "$stream.log" >&2; return 1; }
  local fps bytes psnr ssim
  fps="$(head -c 200 "$top/.clips/$clip" | tr ' ' '\n' | sed -n 's/^F\([0-9]*\):\([0-9]*\).*/\1 \2/p' | head -1)"
  bytes="$(stat -c %s "$stream")"
  local report
  report="$("$refdec" psnr "$stream" "$work/$clip.ref.y4m")"
  psnr="$(sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p' <<<"$report")"
  ssim="$(sed -n 's/.*SSIM Y:\([0-9.]*\).*/\1/p' <<<"$report")"
  awk -v c="$clip" -v n="$name" -v q="$crf" -v b="$bytes" -v f="$fps" -v fr="$frames" -v p="$psnr" -v s="$ssim" \
    'BEGIN { split(f, r, " "); printf "%s %s %s %.3f %s %s\n", c, n, q, b * 8 / 1000 / (fr * r[2] / r[1]), p, s }'
  rm -f "$stream" "$stream.log"
}
export -f encode_one
export program work frames top refdec

xargs -0 -n 4 -P "$jobs" bash -c 'encode_one "$@"' _ < "$work/jobs" >> "$out"

# Sorted into the order of the settings given, then the table.
for clip in $clips; do
  for c in "${configs[@]}"; do
    awk -v c="$clip" -v n="${c%%=*}" '$1 == c && $2 == n' "$out" | sort -k3,3n
  done
done > "$work/ordered.txt"
python3 "$top/scripts/preset-bdrate.py" "$work/ordered.txt"
