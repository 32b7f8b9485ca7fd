// Renders a long, pseudo-random but fixed run through the filter module, loaded
// as a host loads it, and prints a digest of everything it answered: every
// output value, every cursor movement, every attribute and preference result.
// Built for 64-bit and for i386, the two must print the same digests.
//
//   render_digest [path/to/ombrel.so]
//
// One line per run ("<rate> Hz <mono|stereo>: <frames> frames, <digest>") and a
// last line "total <digest>".
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/model/filter_constants.h"
#include "zun32/zun32.h"

namespace {

// FNV-1a, 64 bits, over the little-endian bytes of each value.
struct fnv_digest {
    uint64_t state = 0xcbf29ce484222325u;
    void add(uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            state ^= (value >> (8 * i)) & 0xFFu;
            state *= 0x100000001b3u;
        }
    }
    void add64(uint64_t value) {
        add(static_cast<uint32_t>(value));
        add(static_cast<uint32_t>(value >> 32));
    }
};

// splitmix64: the same sequence on every platform.
struct random_source {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    uint32_t bits() { return static_cast<uint32_t>(next() >> 32); }
    // A float in [-1, 1), exactly representable.
    float share() { return static_cast<float>(static_cast<int32_t>(bits()) >> 8) * 0x1p-23f; }
};

float from_bits(uint32_t bits) { return std::bit_cast<float>(bits); }

// A preference value: mostly in range, sometimes at or past the bounds, and the
// awkward patterns a host might pass (NaN, infinities, negative zero, a
// subnormal).
float preference_value(random_source &random, int32_t token) {
    const float top = token >= 0 && token <= 2 ? reference::parameter_upper[token] : 1.0f;
    switch (random.below(12)) {
        case 0: return from_bits(0x7FC00000u);  // NaN
        case 1: return from_bits(0x7F800000u);  // +inf
        case 2: return from_bits(0xFF800000u);  // -inf
        case 3: return from_bits(0x80000000u);  // -0
        case 4: return from_bits(0x00000001u);  // smallest subnormal
        case 5: return top * 1.5f;
        case 6: return -top * 0.25f;
        case 7: return top;
        default: return (random.share() * 0.5f + 0.5f) * top;
    }
}

struct signal_source {
    std::vector<float> floats;
    std::vector<int16_t> ints;
    ZUN_SAMPLE sample{};
};

// A segment of host sample: noise at a random level, silence (long enough for
// the tail to decay towards subnormals), an impulse, or full-scale noise.
void make_source(random_source &random, size_t frames, signal_source &source) {
    const int32_t channels = 1 + static_cast<int32_t>(random.below(2));
    const bool as_int16 = random.below(3) == 0;
    const size_t values = frames * static_cast<size_t>(channels);
    const uint32_t kind = random.below(8);
    const float level = kind < 4 ? random.share() : kind == 4 ? 0.0f : 1.0f;
    source.floats.assign(values, 0.0f);
    source.ints.assign(values, 0);
    for (size_t i = 0; i < values; ++i) {
        const float value =
            kind == 5 ? (i < static_cast<size_t>(channels) ? 1.0f : 0.0f) : random.share() * level;
        source.floats[i] = value;
        source.ints[i] = static_cast<int16_t>(value * 32767.0f);
    }
    static const float volumes[] = {1.0f, 0.5f, 0.25f, 2.0f, 0.0f, 1.0f};
    source.sample.format = as_int16 ? ZUN_FORMAT_INT16 : ZUN_FORMAT_FLOAT32;
    source.sample.channels = channels;
    source.sample.frames =
        as_int16 ? static_cast<const void *>(source.ints.data()) : source.floats.data();
    source.sample.frame_count = frames;
    source.sample.position = 0;
    source.sample.volume = volumes[random.below(6)];
}

// One run: an instance on a driver at `rate`, `seconds` of frames in blocks of
// random length, parameters changed between blocks.
uint64_t render_run(const ZUN_FILTER_SERVICES &s, void *driver, int32_t rate, bool stereo,
                    double seconds, size_t *frames_out) {
    random_source random{static_cast<uint64_t>(rate) * 2 + stereo};
    fnv_digest digest;
    void *instance = s.open_sample(driver, 1);
    if (!instance) return 0;
    const size_t total = static_cast<size_t>(seconds * rate) + 1;
    const size_t per_frame = stereo ? 2 : 1;
    signal_source source;
    std::vector<int32_t> accum;
    size_t frames = 0;
    while (frames < total) {
        // Mostly short blocks; now and then one longer than the scratch buffer
        // holds, and now and then a sample that ends before the block does.
        const uint32_t pick = random.below(16);
        size_t block = pick == 0 ? 60000 + random.below(20000) : 1 + random.below(4096);
        if (block > total - frames) block = total - frames;
        const size_t sample_frames = pick == 1 ? random.below(static_cast<uint32_t>(block)) : block;
        make_source(random, sample_frames, source);

        accum.resize(block * per_frame);
        for (int32_t &value : accum) value = static_cast<int32_t>(random.bits());
        const size_t moved =
            zun32_process_block(&s, instance, &source.sample, accum.data(), accum.size(), stereo);
        digest.add64(moved);
        for (const int32_t value : accum) digest.add(static_cast<uint32_t>(value));
        frames += block;

        if (random.below(6) == 0) {
            const int32_t token = static_cast<int32_t>(random.below(4));  // 3 is unknown
            const float value = preference_value(random, token);
            digest.add(s.set_sample_preference(instance, token, &value));
            for (int32_t t = 0; t < 4; ++t) digest.add(s.sample_attribute(instance, t));
        }
    }
    s.close_sample(instance);
    *frames_out = frames;
    return digest.state;
}

}  // namespace

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : OMBREL_MODULE_PATH;
    ZUN_PROVIDER provider;
    ZUN_FILTER_SERVICES services;
    if (zun32_load_provider(path, &provider) != 0 ||
        zun32_find_filter_services(provider.handle, &services) != 0) {
        std::fprintf(stderr, "render_digest: %s\n", zun32_load_error());
        return 1;
    }

    // 60 seconds of audio over six rates, mono and stereo, and a few seconds at
    // a rate so low that lines hold a single slot.
    static const int32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 200};
    fnv_digest total;
    int status = 0;
    for (const int32_t rate : rates) {
        const uintptr_t host_driver = zun32_open_driver(rate);
        void *driver = services.open_driver(host_driver, 0, 0);
        if (!driver) {
            std::fprintf(stderr, "render_digest: cannot open a driver at %d Hz\n", rate);
            return 1;
        }
        for (const bool stereo : {false, true}) {
            size_t frames = 0;
            const double seconds = rate < 1000 ? 20.0 : 5.0;
            const uint64_t digest = render_run(services, driver, rate, stereo, seconds, &frames);
            if (frames == 0) status = 1;
            std::printf("%6d Hz %-6s: %8zu frames, %016" PRIx64 "\n", rate,
                        stereo ? "stereo" : "mono", frames, digest);
            total.add64(digest);
        }
        services.close_driver(driver);
        zun32_close_driver(host_driver);
    }
    std::printf("total %016" PRIx64 "\n", total.state);
    zun32_unload_provider(&provider);
    return status;
}
