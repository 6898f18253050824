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
