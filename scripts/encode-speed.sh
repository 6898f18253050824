#!/usr/bin/env bash
# Encoding speed of zorv, yatz and yatz10, one thread each: encodes a clip at
# each preset of a list and prints the CPU-time frames per second (user plus
# system time of the encoder process) and the stream's size. Given a second
# build folder with --before, it runs both builds' programs on the same
# encodes, alternating, and prints the speed-up and whether the two streams
# are byte for byte the same. With --kernels it adds one line per kernel
# family of each build's kernel benchmark (zorv_bench_kernels, and
# yatz_simd_checker --bench for yatz and yatz10, where they are built):
# members timed, and the least, median and greatest speed-up over portable.
# zorv encodes without the information SEI, which names the build's commit.
# Not a test: it measures, and asserts nothing.
#
#   scripts/encode-speed.sh [options]
#     --build DIR      build folder of the programs (default: build/ of this tree)
#     --before DIR     a second build folder to compare against (e.g. of main)
#     --encoders "..." any of zorv yatz yatz10 (default: all three)
#     --presets "..."  presets, in order (default: ultrafast medium slow)
#     --clip NAME      clip in .clips (default: dog_1280x720_41f.y4m); yatz10
#                      encodes the clip's _10bit twin where there is one
#     --frames N       pictures per encode (default: 20)
#     --qp Q           constant QP (default: 27); "none" leaves rate control
#                      to the preset's default
#     --extra "OPTS"   options added to every encode of every encoder
#     --repeat R       encodes per measurement; the least CPU time counts
#                      (default: 1; use 3 on a busy machine)
#     --kernels        add the kernel benchmarks' per-family speed-ups
#     --keep DIR       keep the streams in DIR instead of a temporary folder
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
exec python3 - "$top" "$@" <<'PY'
import hashlib
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile

top = sys.argv[1]
args = sys.argv[2:]
opt = {
    "build": os.path.join(top, "build"), "before": "", "encoders": "zorv yatz yatz10",
    "presets": "ultrafast medium slow", "clip": "dog_1280x720_41f.y4m", "frames": "20",
    "qp": "27", "extra": "", "repeat": "1", "keep": "",
}
kernels = False
i = 0
while i < len(args):
    a = args[i]
    if a in ("-h", "--help"):
        with open(os.path.join(top, "scripts", "encode-speed.sh")) as f:
            lines = f.read().splitlines()[1:]
        print("\n".join(l[2:] for l in lines[:lines.index("set -euo pipefail")]))
        sys.exit(0)
    if a == "--kernels":
        kernels = True
        i += 1
        continue
    key = a[2:] if a.startswith("--") else ""
    if key not in opt or i + 1 >= len(args):
        sys.exit(f"encode-speed: unknown option or missing value: {a}")
    opt[key] = args[i + 1]
    i += 2

builds = [("after", os.path.abspath(opt["build"]))]
if opt["before"]:
    builds.insert(0, ("before", os.path.abspath(opt["before"])))
encoders = opt["encoders"].split()
for e in encoders:
    if e not in ("zorv", "yatz", "yatz10"):
        sys.exit(f"encode-speed: unknown encoder {e}")
presets = opt["presets"].split()
frames = int(opt["frames"])
repeat = max(1, int(opt["repeat"]))
clips = os.path.join(top, ".clips")
if not os.path.isdir(clips):
    sys.exit(f"encode-speed: no clips folder at {clips}")

def clip_for(encoder):
    clip = os.path.join(clips, opt["clip"])
    if encoder == "yatz10":
        twin = re.sub(r"\.y4m$", "_10bit.y4m", clip)
        if "_10bit" not in clip and os.path.exists(twin):
            return twin
    return clip

for _, folder in builds:
    for e in encoders:
        if not os.access(os.path.join(folder, e), os.X_OK):
            sys.exit(f"encode-speed: no program {e} in {folder}")
for e in encoders:
    if not os.path.exists(clip_for(e)):
        sys.exit(f"encode-speed: no clip {clip_for(e)}")

work = opt["keep"] or tempfile.mkdtemp(prefix="encode-speed.")
os.makedirs(work, exist_ok=True)

def command(program, encoder, preset, clip, out):
    rate = [] if opt["qp"] == "none" else ["--qp", opt["qp"]]
    extra = shlex.split(opt["extra"])
    if encoder == "zorv":
        # --no-info: the information SEI names the build's commit, which
        # would make every two builds' streams differ.
        return [program, "--input", clip, "--output", out, "--preset", preset, "--frames", str(frames),
                "--frame-threads", "1", "--pools", "1", "--no-wpp", "--no-progress", "--no-info"] + rate + extra
    return [program, "--preset", preset, "--frames", str(frames), "--threads", "1", "--quiet",
            "-o", out] + rate + extra + [clip]

def run(cmd):
    """Runs cmd, returns the user plus system seconds of its process."""
    pid = os.fork()
    if pid == 0:
        try:
            fd = os.open(os.devnull, os.O_WRONLY)
            os.dup2(fd, 1)
            efd = os.open(cmd_err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.dup2(efd, 2)
            os.execv(cmd[0], cmd)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        with open(cmd_err_path, errors="replace") as f:
            tail = f.read()[-2000:]
        sys.exit(f"encode-speed: failed ({status}): {shlex.join(cmd)}\n{tail}")
    return usage.ru_utime + usage.ru_stime

cmd_err_path = os.path.join(work, "stderr.txt")

def md5(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()

suffix = {"zorv": ".hevc", "yatz": ".264", "yatz10": ".264"}
rows = []
for e in encoders:
    clip = clip_for(e)
    for preset in presets:
        best = {}
        outs = {}
        for r in range(repeat):
            # Alternate the builds so that a change in the machine's load
            # falls on both alike.
            for name, folder in builds:
                out = os.path.join(work, f"{e}-{preset}-{name}{suffix[e]}")
                t = run(command(os.path.join(folder, e), e, preset, clip, out))
                best[name] = min(best.get(name, t), t)
                outs[name] = out
        row = {"encoder": e, "preset": preset}
        for name, _ in builds:
            row[name] = (frames / best[name], os.path.getsize(outs[name]), md5(outs[name]))
        rows.append(row)
        line = f"{e:<7} {preset:<10}"
        for name, _ in builds:
            fps, size, _ = row[name]
            line += f" {name} {fps:7.2f} fps {size:9d} B"
        if len(builds) == 2:
            line += f"  x{row['after'][0] / row['before'][0]:.2f} {'same' if row['after'][2] == row['before'][2] else 'DIFFERENT'}"
        print(line, flush=True)

print()
clipname = opt["clip"]
print(f"{frames} pictures of {clipname}, {'QP ' + opt['qp'] if opt['qp'] != 'none' else 'default rate control'}, "
      f"one thread, CPU-time frames per second (least of {repeat})")
if len(builds) == 2:
    print(f"{'encoder':<7} {'preset':<10} {'before fps':>10} {'after fps':>10} {'speed-up':>8} "
          f"{'before bytes':>12} {'after bytes':>12} streams")
    for row in rows:
        b, a = row["before"], row["after"]
        print(f"{row['encoder']:<7} {row['preset']:<10} {b[0]:10.2f} {a[0]:10.2f} {a[0] / b[0]:7.2f}x "
              f"{b[1]:12d} {a[1]:12d} {'same' if a[2] == b[2] else 'DIFFERENT'}")
else:
    print(f"{'encoder':<7} {'preset':<10} {'fps':>10} {'bytes':>12}")
    for row in rows:
        a = row["after"]
        print(f"{row['encoder']:<7} {row['preset']:<10} {a[0]:10.2f} {a[1]:12d}")

def family_speedups(lines, family_of):
    families = {}
    for line in lines:
        m = re.search(r"(-?[0-9.]+|inf|nan)x\s*$", line)
        if not m:
            continue
        try:
            value = float(m.group(1))
        except ValueError:
            continue
        name = family_of(line)
        if name:
            families.setdefault(name, []).append(value)
    return families

def zorv_family(line):
    # "sad 16x8", "intra_pred[12] 8x8", "satd i420 of 16x8": the member.
    return re.sub(r"\[.*", "", line.split()[0])

def yatz_family(line):
    # The slot column without its index or block size ("satd[3]" and
    # "sad_16x16" -> "satd", "sad").
    return re.sub(r"[_ ]?[0-9]+x[0-9]+$", "", re.sub(r"\[.*", "", line.split()[0]))

def kernel_lines(cmd):
    try:
        out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=1800)
    except (OSError, subprocess.TimeoutExpired) as error:
        print(f"  {shlex.join(cmd)}: {error}")
        return None
    if out.returncode != 0:
        print(f"  {shlex.join(cmd)}: exit status {out.returncode}")
    return out.stdout.splitlines()

if kernels:
    benches = []
    if "zorv" in encoders:
        benches.append(("zorv", ["zorv_bench_kernels"], zorv_family))
    for e in ("yatz", "yatz10"):
        if e in encoders:
            benches.append((e, [f"{e}_simd_checker", "--bench"], yatz_family))
    for name, folder in builds:
        for label, cmd, family_of in benches:
            program = os.path.join(folder, cmd[0])
            print()
            if not os.access(program, os.X_OK):
                print(f"{label} kernels ({name}): {cmd[0]} is not built in {folder}")
                continue
            lines = kernel_lines([program] + cmd[1:])
            if lines is None:
                continue
            families = family_speedups(lines, family_of)
            print(f"{label} kernels ({name}): speed-up over portable per family "
                  f"(members, least, median, greatest)")
            for fam in sorted(families):
                v = families[fam]
                print(f"  {fam:<28} {len(v):4d} {min(v):7.2f}x {statistics.median(v):7.2f}x {max(v):7.2f}x")

if not opt["keep"]:
    shutil.rmtree(work, ignore_errors=True)
PY
