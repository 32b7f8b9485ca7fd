// Searches for cases whose outputs differ when the step's multiply-adds are
// fused (tests/filter/unfused_arithmetic_test.cpp holds those found): a fresh
// instance fed `loud` full-scale values, then zeros, then one value x at step
// n, chosen where the last bit of a double decides the nearest integer added:
// near the value whose direct part cancels the reverberated one, or (stereo)
// a small value whose direct part puts the second output near a half-integer.
// Every combination of fused multiply-adds is simulated beside the unfused
// step, on the reference model's lines; a case is printed, with the
// combinations that change what step n adds, while no slot has differed yet.
// Built as build/bin/contraction_search; run as
//   contraction_search STEREO(0|1) RATE TRIALS SEED [WINDOW [CANCELLING_ONLY(0|1) [TIME_MS MIX]]]
// e.g. "contraction_search 1 4000 3000 5" (a few minutes).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "tests/model/reference_model.h"

namespace {

// The places where a fused multiply-add can change a result (the other
// products of the step are exact in double, so fusing them changes nothing).
enum site : unsigned {
    fused_o4 = 1,        // o4 = a4 - g4 * w4
    fused_o5 = 2,        // o5 = a5 - g5 * w5
    fused_mono_wet = 4,  // mono: fma(mix, o5, dry * x)
    fused_mono_dry = 8,  // mono: fma(dry, x, mix * o5)
    fused_out1 = 16,     // stereo: single(fma(mix, o5, d))
    fused_inner = 32,    // stereo: fma(0.15f, o4, g5 * a5)
    fused_o5b = 64,      // stereo: fma(-g5, inner, a5)
    fused_out2 = 128,    // stereo: fma(mix, o5', d)
};

// What one step reads and forms before the blend, for one combination.
struct wet {
    double o4, o5, a5;
    float slot5;
};

struct reads {
    double s, a4, a5;
};

// The unfused machine: advances the lines and returns what the all-passes read.
reads step(reference::model_instance &in, float &pre, int32_t x) {
    auto &lines = in.lines;
    const double p = pre;
    pre = static_cast<float>(x);
    double c[4];
    for (int k = 0; k < 4; ++k) {
        c[k] = lines[k].slots[lines[k].position];
        lines[k].slots[lines[k].position] =
            static_cast<float>(p + static_cast<double>(lines[k].gain) * c[k]);
    }
    const double s = static_cast<float>(((c[3] + c[1]) + c[2]) + c[0]);
    const double g4 = lines[4].gain, g5 = lines[5].gain;
    const double a4 = lines[4].slots[lines[4].position];
    const double w4 = s + g4 * a4;
    lines[4].slots[lines[4].position] = static_cast<float>(w4);
    const double o4 = a4 - g4 * w4;
    const double a5 = lines[5].slots[lines[5].position];
    lines[5].slots[lines[5].position] = static_cast<float>(0.25 * o4 + g5 * a5);
    for (auto &line : lines)
        if (++line.position >= line.length) line.position = 0;
    return {s, a4, a5};
}

wet all_passes(const reads &r, double g4, double g5, unsigned f) {
    const double w4 = r.s + g4 * r.a4;
    const double o4 = (f & fused_o4) ? std::fma(-g4, w4, r.a4) : r.a4 - g4 * w4;
    const double w5 = 0.25 * o4 + g5 * r.a5;
    const double o5 = (f & fused_o5) ? std::fma(-g5, w5, r.a5) : r.a5 - g5 * w5;
    return {o4, o5, r.a5, static_cast<float>(w5)};
}

// The one or two outputs whose nearest integers are added.
struct outputs {
    double out1, out2;
};

outputs blend(const wet &w, double mix, double dry, double g5, int32_t x, bool stereo, unsigned f) {
    if (!stereo) {
        if (f & fused_mono_wet) return {std::fma(mix, w.o5, dry * x), 0};
        if (f & fused_mono_dry) return {std::fma(dry, static_cast<double>(x), mix * w.o5), 0};
        return {mix * w.o5 + dry * x, 0};
    }
    const double d = static_cast<float>(static_cast<float>(x) * dry);
    const double out1 =
        static_cast<float>((f & fused_out1) ? std::fma(mix, w.o5, d) : mix * w.o5 + d);
    const double share = 0.15f;
    const double inner =
        (f & fused_inner) ? std::fma(share, w.o4, g5 * w.a5) : share * w.o4 + g5 * w.a5;
    const double o5b = (f & fused_o5b) ? std::fma(-g5, inner, w.a5) : w.a5 - g5 * inner;
    const double out2 = (f & fused_out2) ? std::fma(mix, o5b, d) : mix * o5b + d;
    return {out1, out2};
}

std::vector<unsigned> combinations(bool stereo) {
    std::vector<unsigned> v;
    const unsigned sites =
        stereo ? (fused_o4 | fused_o5 | fused_out1 | fused_inner | fused_o5b | fused_out2)
               : (fused_o4 | fused_o5 | fused_mono_wet | fused_mono_dry);
    for (unsigned f = 1; f < 256; ++f)
        if ((f & ~sites) == 0 && !((f & fused_mono_wet) && (f & fused_mono_dry))) v.push_back(f);
    return v;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s STEREO RATE TRIALS SEED [WINDOW [CANCELLING_ONLY [TIME_MS MIX]]]\n",
                     argv[0]);
        return 2;
    }
    const bool stereo = std::atoi(argv[1]) == 1;
    const int32_t rate = std::atoi(argv[2]);
    const long trials = std::atol(argv[3]);
    const unsigned seed = std::atoi(argv[4]);
    const int window = argc > 5 ? std::atoi(argv[5]) : 1000;
    // Only the inputs that nearly cancel, for long windows.
    const bool cancelling_only = argc > 6 && std::atoi(argv[6]) == 1;
    std::mt19937_64 rng(seed);
    const std::vector<unsigned> fused = combinations(stereo);
    std::printf("# stereo %d rate %d trials %ld seed %u: %zu combinations\n", stereo, rate, trials,
                seed, fused.size());
    for (long t = 0; t < trials; ++t) {
        reference::model_instance in = reference::open_instance(rate);
        float pre = 0;
        // Round settings, so that the cases read plainly.
        float time_ms = static_cast<float>(200 + rng() % 7801);
        float mix = static_cast<float>(25 + rng() % 71) / 100.0f;
        if (argc > 8) time_ms = std::strtof(argv[7], nullptr), mix = std::strtof(argv[8], nullptr);
        reference::set_preference(in, reference::token_reverb_time, time_ms);
        reference::set_preference(in, reference::token_reverb_mix, mix);
        // Long enough to fill the lines at any rate.
        const int loud = 1 + static_cast<int>(rng() % std::max<uint32_t>(400, rate / 10));
        const int32_t level = rng() % 2 ? 2147483647 : -2147483647 - 1;
        uint32_t start = 0;
        for (const auto &line : in.lines) start += line.length;
        const double mixd = in.mix, dry = static_cast<float>(1.0 - mixd);
        const double g4 = in.lines[4].gain, g5 = in.lines[5].gain;
        std::vector<bool> diverged(fused.size(), false);
        std::vector<wet> w(fused.size());
        std::vector<int32_t> xs;
        for (uint32_t n = 0; n < start + window; ++n) {
            const bool probe = n >= start && n >= static_cast<uint32_t>(loud);
            const int32_t input = n < static_cast<uint32_t>(loud) ? level : 0;
            const reads r = step(in, pre, input);
            const wet u = all_passes(r, g4, g5, 0);
            for (size_t v = 0; v < fused.size(); ++v) {
                if (diverged[v]) continue;
                w[v] = all_passes(r, g4, g5, fused[v]);
            }
            if (probe) {
                // The input at step n only enters the pre-delay: the state
                // read is that of a zero input, and x is free.
                const double cancel = std::nearbyint(-mixd * u.o5 / dry);
                xs.clear();
                if (!stereo) {
                    const long span = 1 << 17;
                    for (long j = -span; j <= span; ++j) {
                        const double xd = cancel + j;
                        if (xd < -2147483648.0 || xd > 2147483647.0) continue;
                        const double out = mixd * u.o5 + dry * xd;
                        if (std::fabs(out - std::floor(out) - 0.5) < 1e-6)
                            xs.push_back(static_cast<int32_t>(xd));
                    }
                } else {
                    // For the first value: inputs whose direct part nearly
                    // cancels. For the second: small inputs, whose direct
                    // parts have fine fractions, that put the unfused second
                    // output near a half-integer.
                    const double share = 0.15f;
                    const double o5b = u.a5 - g5 * (share * u.o4 + g5 * u.a5);
                    for (const double centre : {cancel, std::nearbyint(-mixd * o5b / dry)})
                        for (long j = -8; j <= 8; ++j) {
                            const double xd = centre + j * 4099.0;
                            if (xd >= -2147483648.0 && xd <= 2147483647.0)
                                xs.push_back(static_cast<int32_t>(xd));
                        }
                    const int32_t small = cancelling_only ? 0 : 8192;
                    for (int32_t x = -small; x <= small; ++x) {
                        const double d = static_cast<float>(static_cast<float>(x) * dry);
                        const double out2 = mixd * o5b + d;
                        if (std::fabs(out2 - std::floor(out2) - 0.5) < 1e-6) xs.push_back(x);
                    }
                }
                for (int32_t x : xs) {
                    const outputs ou = blend(u, mixd, dry, g5, x, stereo, 0);
                    const long long u1 = std::llrint(ou.out1), u2 = std::llrint(ou.out2);
                    std::vector<unsigned> which;
                    for (size_t v = 0; v < fused.size(); ++v) {
                        if (diverged[v]) continue;
                        const outputs o = blend(w[v], mixd, dry, g5, x, stereo, fused[v]);
                        if (std::llrint(o.out1) != u1 || std::llrint(o.out2) != u2)
                            which.push_back(fused[v]);
                    }
                    if (which.empty()) continue;
                    std::printf(
                        "case rate %d time %.9g mix %.9g loud %d level %d n %u x %d out %lld %lld "
                        "caught",
                        rate, time_ms, mix, loud, level, n, x, u1, u2);
                    for (unsigned f : which) std::printf(" %u", f);
                    std::printf("\n");
                }
            }
            // A combination whose slot differs has another state from here on.
            for (size_t v = 0; v < fused.size(); ++v)
                if (!diverged[v] && w[v].slot5 != u.slot5) diverged[v] = true;
        }
        std::fflush(stdout);
    }
}
