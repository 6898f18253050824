// Encodes the 720p test clip with the yatz test program at a few presets
// (constant QP, portable kernels, one coding thread, no B-frames) and
// prints, per preset, the speed, the bit rate and the PSNR that the program
// reports; then how far average-bitrate encodes land from their targets,
// and the speed of a lookahead-bound encode (adaptive B-frames by trellis,
// a long window, weights and the macroblock tree around the fastest
// analysis) with 1 and 4 lookahead threads.
//
//   yatz_bench_encode [frames]    (default 20)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The program's standard error for one encode; empty when it failed.
std::string encode(const std::string& settings, int frames, const std::string& clip, const std::string& out)
{
    const std::string command = std::string("'") + YATZ_BENCH_PROGRAM + "' " + settings + " --frames " +
                                std::to_string(frames) + " -o '" + out + "' '" + clip + "' 2>&1 >/dev/null";
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        text.append(buf, n);
    return pclose(p) == 0 ? text : std::string();
}

// The number after `key` on the line that holds `line_start`, or -1.
double number_after(const std::string& text, const char* line_start, const char* key)
{
    const size_t line = text.find(line_start);
    if (line == std::string::npos)
        return -1;
    const size_t at = text.find(key, line);
    const size_t end = text.find('\n', line);
    if (at == std::string::npos || (end != std::string::npos && at > end))
        return -1;
    return atof(text.c_str() + at + strlen(key));
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? atoi(argv[1]) : 20;
    const std::string clip = std::string(SUITE_CLIPS_DIR) + "/dog_1280x720_41f.y4m";
    // A file of this run's own in the system's temporary folder, so two
    // runs (or the two widths) never write over each other.
    const char* tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/yatz_bench_encode_XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0)
    {
        perror(name.c_str());
        return 1;
    }
    close(fd);
    const std::string out = name;
    printf("%-10s %10s %10s %10s   (%s, %d frames, --qp 26)\n", "preset", "fps", "kb/s", "PSNR", clip.c_str(), frames);
    int failures = 0;
    for (const char* preset : {"ultrafast", "veryfast", "fast", "medium", "slow"})
    {
        const std::string report =
            encode(std::string("--preset ") + preset + " --threads 1 --bframes 0 --qp 26 --psnr", frames, clip, out);
        if (report.empty())
        {
            printf("%-10s encode failed\n", preset);
            failures++;
            continue;
        }
        const double fps = number_after(report, "encoded ", "frames, ");
        const double kbps = number_after(report, "encoded ", "fps, ");
        const double psnr = number_after(report, "PSNR Mean", "Global:");
        printf("%-10s %10.2f %10.2f %10.3f\n", preset, fps, kbps, psnr);
    }

    printf("\n%-10s %10s %10s %10s   (average bitrate, superfast, one coding thread)\n", "target", "kb/s", "error %",
           "fps");
    for (int target : {400, 800, 2000})
    {
        const std::string report =
            encode("--preset superfast --threads 1 --bitrate " + std::to_string(target), frames, clip, out);
        if (report.empty())
        {
            printf("%-10d encode failed\n", target);
            failures++;
            continue;
        }
        const double kbps = number_after(report, "encoded ", "fps, ");
        printf("%-10d %10.2f %+10.2f %10.2f\n", target, kbps, 100.0 * (kbps - target) / target,
               number_after(report, "encoded ", "frames, "));
    }

    printf("\n%-10s %10s   (lookahead-bound: ultrafast analysis, b-adapt 2, 8 B-frames, 60-frame window)\n",
           "lookahead", "fps");
    for (int threads : {1, 4})
    {
        const std::string report = encode("--preset ultrafast --threads 4 --lookahead-threads " +
                                              std::to_string(threads) +
                                              " --bframes 8 --b-adapt 2 --rc-lookahead 60 --weightp 2 --mbtree "
                                              "--aq-mode 1 --scenecut 40 --crf 23",
                                          frames, clip, out);
        if (report.empty())
        {
            printf("%-10d encode failed\n", threads);
            failures++;
            continue;
        }
        printf("%-10d %10.2f\n", threads, number_after(report, "encoded ", "frames, "));
    }
    remove(out.c_str());
    return failures ? 1 : 0;
}
