#!/usr/bin/env bash
# Rate-control accuracy of the programs in a build folder, one row per mode,
# clip and thread count: the target, the bitrate the stream carries (its
# bytes over its duration, filler included) and the error. A tool for
# comparing one change with the next, not a test: it asserts nothing.
#
#   scripts/rc-accuracy.sh [BUILD_DIR] [zorv|yatz|yatz10]...
#
# BUILD_DIR defaults to BUILD_DIR or build/ of the source tree; without an
# encoder name every one found there is measured. The clips come from
# SUITE_CLIPS_DIR (default .clips of the source tree); sources of 250 pictures
# and more are the short clips played forwards and backwards again, so that
# the repetition brings no cut, written once into a temporary folder.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${BUILD_DIR:-$top/build}}"
shift || true
clips="${SUITE_CLIPS_DIR:-$top/.clips}"
encoders=("$@")
[ ${#encoders[@]} -gt 0 ] || encoders=(zorv yatz yatz10)

work="$(mktemp -d "${TMPDIR:-/tmp}/rc-accuracy.XXXXXX")"
trap 'rm -rf "$work"' EXIT

for c in dog_352x288_41f dog_1920x1080_41f pan_1280x720_60f cut_640x360_60f screen_1280x720_60f; do
    if [ ! -f "$clips/$c.y4m" ]; then
        echo "rc-accuracy.sh: no clip at $clips/$c.y4m: scripts/setup.sh writes the test clips" >&2
        exit 1
    fi
done

# looped NAME PICTURES [plain]: the clip repeated up to PICTURES pictures,
# forwards then backwards (plain: from the start again, a cut each time).
looped() {
    local out="$work/$1_$2${3:+_$3}.y4m"
    if [ ! -f "$out" ]; then
        python3 - "$clips/$1.y4m" "$2" "${3:-}" "$out" <<'EOF'
import sys
src, count, plain, out = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "plain", sys.argv[4]
data = open(src, "rb").read()
end = data.index(b"\n") + 1
pictures = [b"FRAME" + p for p in data[end:].split(b"FRAME")[1:]]
order = list(range(len(pictures)))
if not plain:
    order += list(range(len(pictures) - 2, 0, -1))
with open(out, "wb") as f:
    f.write(data[:end])
    for i in range(count):
        f.write(pictures[order[i % len(order)]])
EOF
    fi
    echo "$out"
}

# Pictures and frame rate of a Y4M file: "count fps".
y4m_info() {
    python3 - "$1" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
header = data[:data.index(b"\n")].decode()
num, den = 25, 1
for token in header.split()[1:]:
    if token[0] == "F":
        num, den = (int(v) for v in token[1:].split(":"))
print(data.count(b"FRAME"), num / den)
EOF
}

printf '%-7s %-34s %-24s %8s %10s %9s\n' encoder mode clip target achieved error

# row ENCODER MODE CLIP_FILE TARGET STREAM_FILE: one line of the table.
row() {
    local size info count fps
    size=$(stat -c %s "$5")
    read -r count fps <<<"$(y4m_info "$3")"
    python3 - "$1" "$2" "$(basename "$3" .y4m)" "$4" "$size" "$count" "$fps" <<'EOF'
import sys
enc, mode, clip, target, size, count, fps = sys.argv[1:]
kbps = 8 * int(size) / (int(count) / float(fps)) / 1000
print("%-7s %-34s %-24s %8s %10.1f %+8.2f%%" % (enc, mode, clip, target, kbps, (kbps / float(target) - 1) * 100))
EOF
}

# encode ENCODER CLIP_FILE OUT args...: one run, its log kept for a failure.
encode() {
    local enc=$1 clip=$2 out=$3
    shift 3
    if [ "$enc" = zorv ]; then
        "$build/zorv" "$@" "$clip" -o "$out" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
    else
        "$build/$enc" "$@" -o "$out" "$clip" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
    fi
}

# one ENCODER MODE CLIP_FILE TARGET args...
one() {
    local enc=$1 mode=$2 clip=$3 target=$4
    shift 4
    encode "$enc" "$clip" "$work/out" "$@"
    row "$enc" "$mode" "$clip" "$target" "$work/out"
}

# twopass ENCODER MODE CLIP_FILE TARGET "PASS1 ARGS" "PASS2 ARGS" common args...
twopass() {
    local enc=$1 mode=$2 clip=$3 target=$4 first=$5 second=$6
    shift 6
    # shellcheck disable=SC2086
    encode "$enc" "$clip" "$work/out" --pass 1 --stats "$work/stats" "$@" $first
    # shellcheck disable=SC2086
    encode "$enc" "$clip" "$work/out" --pass 2 --stats "$work/stats" "$@" $second
    row "$enc" "$mode" "$clip" "$target" "$work/out"
}

for enc in "${encoders[@]}"; do
    if [ ! -x "$build/$enc" ]; then
        echo "rc-accuracy.sh: no program $build/$enc" >&2
        continue
    fi
    pan60="$clips/pan_1280x720_60f.y4m"
    cut60="$clips/cut_640x360_60f.y4m"
    screen60="$clips/screen_1280x720_60f.y4m"
    cif="$clips/dog_352x288_41f.y4m"
    dog1080="$clips/dog_1920x1080_41f.y4m"
    pan300=$(looped pan_1280x720_60f 300 plain)
    panbf300=$(looped pan_1280x720_60f 300)
    cbr="--bitrate 800 --vbv-maxrate 800 --vbv-bufsize 800"
    if [ "$enc" = zorv ]; then
        one zorv "abr" "$pan60" 1500 --bitrate 1500
        one zorv "abr" "$cut60" 600 --bitrate 600
        one zorv "abr" "$screen60" 800 --bitrate 800
        twopass zorv "two-pass" "$dog1080" 2500 "" "" --bitrate 2500
        twopass zorv "two-pass, frame threads 1 then 4" "$dog1080" 2500 "--frame-threads 1" "--frame-threads 4" --bitrate 2500
        one zorv "vbv-capped crf 12, cap 400" "$cif" 400 --crf 12 --vbv-maxrate 400 --vbv-bufsize 400
        one zorv "strict-cbr" "$cif" 500 --bitrate 500 --vbv-maxrate 500 --vbv-bufsize 500 --strict-cbr
        # shellcheck disable=SC2086
        one zorv "cbr" "$panbf300" 800 $cbr
        # shellcheck disable=SC2086
        one zorv "cbr, 1 frame thread" "$panbf300" 800 $cbr --frame-threads 1
        continue
    fi
    for threads in 1 4 8 auto; do
        t=$threads
        [ "$t" = auto ] && t=0
        # shellcheck disable=SC2086
        one "$enc" "cbr, threads $threads" "$pan300" 800 $cbr --threads $t
    done
    one "$enc" "cbr, the help's example" "$pan300" 1000 --vbv-bufsize 2000 --bitrate 1000
    # shellcheck disable=SC2086
    one "$enc" "cbr, nal-hrd cbr (filler)" "$panbf300" 800 $cbr --nal-hrd cbr
    one "$enc" "abr" "$(looped screen_1280x720_60f 300 plain)" 800 --bitrate 800
    one "$enc" "abr" "$pan60" 1500 --bitrate 1500
    one "$enc" "abr" "$cut60" 600 --bitrate 600
    one "$enc" "abr" "$screen60" 800 --bitrate 800
    twopass "$enc" "two-pass, threads 1 then auto" "$pan300" 800 "--threads 1" "" --bitrate 800
    twopass "$enc" "two-pass, threads 4 and 4" "$pan300" 800 "--threads 4" "--threads 4" --bitrate 800
    twopass "$enc" "two-pass" "$dog1080" 2500 "" "" --bitrate 2500
    one "$enc" "vbv-capped crf 12, cap 400" "$cif" 400 --crf 12 --vbv-maxrate 400 --vbv-bufsize 400
done
