// The module as a C host streams audio through it, the footing on which the
// Python package's Reverb.process is measured (python_process.py): one
// instance at 48 kHz on a driver of the host stand-in, float32 mono frames
// read from memory block by block, each block rendered by the stand-in's own
// mixer inside the processing call (zun32_process_block) and taken back as
// float shares (zun32_take_value_shares) into an output as long as the input.
//
//   ombrel_streamed_host SIGNAL BLOCK...
//
// SIGNAL is raw native float32 mono frames. For each BLOCK it renders the
// whole signal afresh and prints "BLOCK NS_PER_FRAME CHECKSUM": the time of
// the block loop alone, and the sum of the output's bit patterns, the same as
// the Python package's output of the same signal gives.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zun32/zun32.h"

namespace {

std::vector<float> read_signal(const char *path) {
    std::FILE *file = std::fopen(path, "rb");
    if (!file) {
        std::perror(path);
        std::exit(1);
    }
    std::vector<float> frames;
    float chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, sizeof(float), 65536, file)) > 0)
        frames.insert(frames.end(), chunk, chunk + got);
    std::fclose(file);
    return frames;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SIGNAL BLOCK...\n", argv[0]);
        return 2;
    }
    const std::vector<float> signal = read_signal(argv[1]);
    ZUN_PROVIDER provider{};
    ZUN_FILTER_SERVICES services{};
    if (zun32_load_provider(OMBREL_MODULE_PATH, &provider) != 0 ||
        zun32_find_filter_services(provider.handle, &services) != 0) {
        std::fprintf(stderr, "cannot use %s: %s\n", OMBREL_MODULE_PATH, zun32_load_error());
        return 1;
    }
    services.startup();
    void *driver = services.open_driver(zun32_open_driver(48000), 0, 0);
    std::vector<float> output(signal.size());
    for (int a = 2; a < argc; ++a) {
        const size_t block = std::strtoull(argv[a], nullptr, 10);
        if (block == 0 || block > 65536) {
            std::fprintf(stderr, "BLOCK: 1 to 65536 frames\n");
            return 2;
        }
        void *instance = services.open_sample(driver, 0);
        std::vector<int32_t> accum(block, 0);
        const auto start = std::chrono::steady_clock::now();
        for (size_t at = 0; at < signal.size(); at += block) {
            const size_t frames = std::min(block, signal.size() - at);
            ZUN_SAMPLE sample{ZUN_FORMAT_FLOAT32, 1, signal.data() + at, frames, 0, 1.0f};
            zun32_process_block(&services, instance, &sample, accum.data(), frames, 0);
            zun32_take_value_shares(accum.data(), 1, output.data() + at, 1, frames);
        }
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        services.close_sample(instance);
        uint64_t checksum = 0;
        for (const float value : output) {
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            checksum += bits;
        }
        std::printf("%zu %.4f %llu\n", block, took.count() / static_cast<double>(signal.size()),
                    static_cast<unsigned long long>(checksum));
    }
    services.close_driver(driver);
    services.shutdown();
    zun32_unload_provider(&provider);
    return 0;
}
