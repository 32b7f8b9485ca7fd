/*
 * Works out which input channel feeds each output channel, and turns channel layouts into WAV
 * channel masks and back. Two tables hold the speaker orders fixed by channel count, and a third
 * lists speakers in mask order, where a speaker's index is also its bit. plan_layout tries the
 * fixed order for the format first and the header callback after it, while the mask functions go
 * through the third table. Nothing is kept between calls.
 */
#include "cli/channel_layout.h"

#include <sndfile.h>

#include <algorithm>
#include <numeric>

namespace {

enum : int {
    l = SF_CHANNEL_MAP_LEFT,
    r = SF_CHANNEL_MAP_RIGHT,
    c = SF_CHANNEL_MAP_CENTER,
    lfe = SF_CHANNEL_MAP_LFE,
    bl = SF_CHANNEL_MAP_REAR_LEFT,
    br = SF_CHANNEL_MAP_REAR_RIGHT,
    bc = SF_CHANNEL_MAP_REAR_CENTER,
    sl = SF_CHANNEL_MAP_SIDE_LEFT,
    sr = SF_CHANNEL_MAP_SIDE_RIGHT,
};

// One place of a defined layout: its speaker, and the one that may stand
// there instead (the surround pair of 4, 5 and 6 channels, which writers
// give as side or as rear speakers).
struct place {
    int speaker;
    int or_speaker = 0;
};
using defined_layout = std::vector<place>;

// Vorbis I and Opus (RFC 7845, mapping family 1), 3 to 8 channels.
const defined_layout vorbis_layouts[] = {
    {{l}, {c}, {r}},
    {{l}, {r}, {bl, sl}, {br, sr}},
    {{l}, {c}, {r}, {bl, sl}, {br, sr}},
    {{l}, {c}, {r}, {bl, sl}, {br, sr}, {lfe}},
    {{l}, {c}, {r}, {sl}, {sr}, {bc}, {lfe}},
    {{l}, {c}, {r}, {sl}, {sr}, {bl}, {br}, {lfe}},
};

// FLAC, 3 to 8 channels.
const defined_layout flac_layouts[] = {
    {{l}, {r}, {c}},
    {{l}, {r}, {bl}, {br}},
    {{l}, {r}, {c}, {bl, sl}, {br, sr}},
    {{l}, {r}, {c}, {lfe}, {bl, sl}, {br, sr}},
    {{l}, {r}, {c}, {lfe}, {bc}, {sl}, {sr}},
    {{l}, {r}, {c}, {lfe}, {bl}, {br}, {sl}, {sr}},
};

// Rows are indexed by channels - 3, so each table needs its six rows in rising channel count: 6
// channels pick row 3. Null means that the format fixes no order for this count.
const defined_layout *defined_for(int format, int channels) {
    if (channels < 3 || channels > 8) return nullptr;
    const int subtype = format & SF_FORMAT_SUBMASK;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
        (subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS))
        return &vorbis_layouts[channels - 3];
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) return &flac_layouts[channels - 3];
    return nullptr;
}

// A front speaker by either of libsndfile's names.
int speaker_of(int label) {
    switch (label) {
        case SF_CHANNEL_MAP_FRONT_LEFT: return l;
        case SF_CHANNEL_MAP_FRONT_RIGHT: return r;
        case SF_CHANNEL_MAP_FRONT_CENTER: return c;
        default: return label;
    }
}

// The speakers in the order of WAVE_FORMAT_EXTENSIBLE's channel mask, which
// a WAV's channels follow.
const int mask_order[] = {l,
                          r,
                          c,
                          lfe,
                          bl,
                          br,
                          SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
                          SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
                          bc,
                          sl,
                          sr,
                          SF_CHANNEL_MAP_TOP_CENTER,
                          SF_CHANNEL_MAP_TOP_FRONT_LEFT,
                          SF_CHANNEL_MAP_TOP_FRONT_CENTER,
                          SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
                          SF_CHANNEL_MAP_TOP_REAR_LEFT,
                          SF_CHANNEL_MAP_TOP_REAR_CENTER,
                          SF_CHANNEL_MAP_TOP_REAR_RIGHT};

// A speaker the mask lacks gets std::size(mask_order), 18, one past the last valid bit, which
// wav_states and channel_mask refuse.
size_t mask_rank(int label) {
    const int speaker = speaker_of(label);
    return static_cast<size_t>(std::find(std::begin(mask_order), std::end(mask_order), speaker) -
                               std::begin(mask_order));
}

std::vector<size_t> identity(size_t count) {
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t{0});
    return order;
}

// The input channel for each place, each channel used once; empty when the
// layout is another.
std::vector<size_t> match(const defined_layout &defined, const channel_map &layout) {
    std::vector<size_t> source;
    std::vector<bool> used(layout.size());
    for (const place &p : defined)
        for (size_t i = 0; i < layout.size(); ++i) {
            const int speaker = speaker_of(layout[i]);
            // `used` stops one input channel from filling two places. Input L R C LFE SL SR
            // against the six-channel Vorbis row gives 0, 2, 1, 4, 5, 3.
            if (!used[i] && (speaker == p.speaker || (p.or_speaker && speaker == p.or_speaker))) {
                used[i] = true;
                source.push_back(i);
                break;
            }
        }
    // A place without a channel leaves source short, and a partial order is dropped whole.
    // plan_layout picks the row by layout.size(), so a full match also uses every input channel.
    return source.size() == defined.size() ? source : std::vector<size_t>{};
}

}  // namespace

channel_map implied_layout(int format, int channels) {
    const defined_layout *defined = defined_for(format, channels);
    channel_map map;
    if (defined)
        for (const place &p : *defined) map.push_back(p.speaker);
    return map;
}

bool wav_states(const channel_map &map) {
    std::vector<size_t> ranks;
    for (const int label : map) ranks.push_back(mask_rank(label));
    std::sort(ranks.begin(), ranks.end());
    // The empty test comes first because back() needs an element. After sorting, the last rank
    // shows whether a speaker is outside the mask, and a speaker given twice shows up as equal
    // neighbours.
    return !map.empty() && ranks.back() < std::size(mask_order) &&
           std::adjacent_find(ranks.begin(), ranks.end()) == ranks.end();
}

unsigned channel_mask(const channel_map &map) {
    unsigned mask = 0;
    size_t last = 0;
    for (size_t i = 0; i < map.size(); ++i) {
        const size_t rank = mask_rank(map[i]);
        // Ranks must rise strictly, which refuses repeats and wrong order at once: L R C gives 7,
        // while L C R has ranks 0, 2, 1 and gives 0. The i > 0 test lets a first channel of rank 0
        // through, as last starts at 0.
        if (rank >= std::size(mask_order) || (i > 0 && rank <= last)) return 0;
        mask |= 1u << rank;
        last = rank;
    }
    return mask;
}

channel_map layout_of_mask(unsigned mask) {
    channel_map map;
    for (size_t bit = 0; bit < std::size(mask_order); ++bit)
        if (mask & (1u << bit)) map.push_back(mask_order[bit]);
    return map;
}

bool plain_layout(const channel_map &map) {
    return map == channel_map{SF_CHANNEL_MAP_MONO} || map == channel_map{l, r};
}

layout_plan plan_layout(int format, const channel_map &layout,
                        const std::function<bool(const channel_map &)> &header_states) {
    layout_plan plan{identity(layout.size()), false};
    if (const defined_layout *defined = defined_for(format, static_cast<int>(layout.size())))
        if (std::vector<size_t> source = match(*defined, layout); !source.empty())
            return {source, true};
    if (!header_states) return plan;
    // header_states may set the header as it answers, so the order returned has to be that of the
    // layout it accepted; it is not called again after a true.
    if (header_states(layout)) return {plan.source, true};
    // WAV's speaker order, where each speaker has a place in it.
    std::vector<size_t> sorted = identity(layout.size());
    // Speakers without a rank tie at 18 and, the sort being stable, stay last in their input
    // order.
    std::stable_sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) {
        return mask_rank(layout[a]) < mask_rank(layout[b]);
    });
    channel_map reordered;
    for (const size_t i : sorted) reordered.push_back(speaker_of(layout[i]));
    // speaker_of can rename labels, so this may offer an unchanged order under the plain names; an
    // identical layout was refused above and is not offered twice.
    if (reordered != layout && header_states(reordered)) return {sorted, true};
    return plan;
}
