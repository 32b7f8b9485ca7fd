// A fixed amount of processing for counting cycles (perf stat) or instructions
// (callgrind): `frames` frames through the module or the model, in calls of
// `span` bytes, on noise or on zeros after one second of noise.
//
//   ombrel_frame_cost module|model mono|stereo SPAN FRAMES [noise|tail]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_host.h"

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s module|model mono|stereo SPAN FRAMES [noise|tail]\n",
                     argv[0]);
        return 2;
    }
    const bool model = std::strcmp(argv[1], "model") == 0;
    const bool stereo = std::strcmp(argv[2], "stereo") == 0;
    const size_t span = std::strtoull(argv[3], nullptr, 10);
    const size_t frames = std::strtoull(argv[4], nullptr, 10);
    const bool tail = argc > 5 && std::strcmp(argv[5], "tail") == 0;
    if (span < 8 || span > 4 * bench::scratch_values || span % 8 != 0) {
        std::fprintf(stderr, "SPAN: a multiple of 8 bytes up to %zu\n", mix_scratch_bytes);
        return 2;
    }
    bench::bench_engine engine(model, stereo, span);
    if (tail) engine.run_frames(bench::noise(), bench::rate_hz);
    engine.run_frames(tail ? bench::silence() : bench::noise(), frames);
    long long checksum = 0;
    for (size_t i = 0; i < span / 4; ++i) checksum += engine.accum()[i];
    std::printf("%s %s span %zu: %zu frames, checksum %lld\n", argv[1], argv[2], span, frames,
                checksum);
    return 0;
}
