#!/usr/bin/env bash
# The main job: encode the small natural clip that setup wrote with zorv and
# print the encoder's summary. Extra arguments go to zorv (for example
# "--preset slow" or "--bitrate 300"); the stream lands in the build folder.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
clips="${SUITE_CLIPS_DIR:-$top/.clips}"
clip="$clips/dog_352x288_41f.y4m"
if [ ! -f "$clip" ]; then
    echo "run.sh: no clip at $clip: scripts/setup.sh writes the test clips" >&2
    exit 1
fi
"$build/zorv" --preset fast "$@" "$clip" -o "$build/dog_352x288.hevc"
echo "stream: $build/dog_352x288.hevc"

# The same clip through yatz at its defaults, checked with the reference
# decoder against its reconstruction.
refdec="${SUITE_SHARED_DIR:-$top/../shared}/tools/refdec"
"$build/yatz" --dump-yuv "$build/dog_352x288_yatz.yuv" "$clip" -o "$build/dog_352x288.264"
"$refdec" decode "$build/dog_352x288.264" "$build/dog_352x288_decoded.yuv"
cmp "$build/dog_352x288_yatz.yuv" "$build/dog_352x288_decoded.yuv"
rm -f "$build/dog_352x288_yatz.yuv" "$build/dog_352x288_decoded.yuv"
echo "stream: $build/dog_352x288.264 (decodes to the encoder's reconstruction)"
