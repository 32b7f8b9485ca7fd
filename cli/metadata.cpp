#include "metadata.h"

#include <algorithm>
#include <cstddef>
#include <functional>

file_metadata read_metadata(SNDFILE *file, int format, int channels) {
    file_metadata metadata;
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind)
        if (const char *text = sf_get_string(file, kind); text && *text)
            metadata.strings.emplace_back(kind, text);
    auto broadcast = std::make_shared<file_metadata::broadcast_info>();
    if (sf_command(file, SFC_GET_BROADCAST_INFO, broadcast.get(), sizeof *broadcast) == SF_TRUE)
        metadata.broadcast = broadcast;
    uint32_t cue_count = 0;
    if (sf_command(file, SFC_GET_CUE_COUNT, &cue_count, sizeof cue_count) == SF_TRUE &&
        cue_count > 0) {
        // The count, then the points.
        const size_t bytes = sizeof(uint32_t) + cue_count * sizeof(SF_CUE_POINT);
        std::vector<uint32_t> cues((bytes + 3) / 4);
        if (sf_command(file, SFC_GET_CUE, cues.data(), static_cast<int>(cues.size() * 4)) ==
            SF_TRUE)
            metadata.cues = std::move(cues);
    }
    SF_INSTRUMENT instrument{};
    if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE)
        metadata.instrument = instrument;
    std::vector<int> map(static_cast<size_t>(channels));
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        metadata.channel_map = std::move(map);
    else
        // Vorbis, Opus and FLAC state a layout by the channel count alone.
        metadata.channel_map = implied_layout(format, channels);
    return metadata;
}

namespace {

// What libsndfile writes, and reads back, of each kind of metadata.
struct metadata_room {
    bool strings, broadcast, cues, instrument, channel_map;
};

metadata_room room_in(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV: return {true, true, true, true, false};
        case SF_FORMAT_WAVEX: return {true, true, true, true, true};
        case SF_FORMAT_RF64: return {true, true, false, false, true};
        case SF_FORMAT_AIFF:
        case SF_FORMAT_CAF: return {true, false, false, false, true};
        case SF_FORMAT_FLAC:
        case SF_FORMAT_OGG:
        case SF_FORMAT_MPEG: return {true, false, false, false, false};
        default: return {false, false, false, false, false};
    }
}

// The tags a format with tags keeps: WAV's INFO list has no license, AIFF
// only title, copyright, software, artist and comment, MP3's ID3 tags no
// copyright or license (and the encoder names itself as the software).
bool holds_tag(int format, int kind) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64: return kind != SF_STR_LICENSE;
        case SF_FORMAT_AIFF: return kind <= SF_STR_COMMENT;
        case SF_FORMAT_MPEG:
            return kind != SF_STR_COPYRIGHT && kind != SF_STR_SOFTWARE && kind != SF_STR_LICENSE;
        default: return true;
    }
}

const char *tag_name(int kind) {
    switch (kind) {
        case SF_STR_TITLE: return "title";
        case SF_STR_COPYRIGHT: return "copyright";
        case SF_STR_SOFTWARE: return "software";
        case SF_STR_ARTIST: return "artist";
        case SF_STR_COMMENT: return "comment";
        case SF_STR_DATE: return "date";
        case SF_STR_ALBUM: return "album";
        case SF_STR_LICENSE: return "license";
        case SF_STR_TRACKNUMBER: return "track number";
        case SF_STR_GENRE: return "genre";
        default: return "other";
    }
}

}  // namespace

carried_metadata carry_metadata(SNDFILE *file, int format, size_t channels,
                                const file_metadata &metadata) {
    const metadata_room room = room_in(format);
    carried_metadata carried;
    std::vector<std::string> &left_out = carried.left_out;
    std::string tags_left_out;
    for (const auto &[kind, text] : metadata.strings) {
        if (room.strings && holds_tag(format, kind))
            sf_set_string(file, kind, text.c_str());
        else
            tags_left_out += std::string(tags_left_out.empty() ? "" : ", ") + tag_name(kind);
    }
    if (!tags_left_out.empty())
        left_out.push_back(room.strings ? "tags (" + tags_left_out + ")" : "tags");
    if (metadata.broadcast) {
        if (room.broadcast)
            // As long as its coding history: libsndfile refuses 16 KiB or more.
            sf_command(
                file, SFC_SET_BROADCAST_INFO,
                const_cast<file_metadata::broadcast_info *>(metadata.broadcast.get()),
                static_cast<int>(offsetof(file_metadata::broadcast_info, coding_history) +
                                 std::min<size_t>(metadata.broadcast->coding_history_size,
                                                  sizeof metadata.broadcast->coding_history - 1)));
        else
            left_out.push_back("bext chunk");
    }
    if (!metadata.cues.empty()) {
        if (room.cues)
            sf_command(file, SFC_SET_CUE, const_cast<uint32_t *>(metadata.cues.data()),
                       static_cast<int>(metadata.cues.size() * 4));
        else
            left_out.push_back("cue points");
    }
    if (metadata.instrument) {
        if (room.instrument)
            sf_command(file, SFC_SET_INSTRUMENT, const_cast<SF_INSTRUMENT *>(&*metadata.instrument),
                       sizeof *metadata.instrument);
        else
            left_out.push_back(metadata.instrument->loop_count ? "loops" : "instrument chunk");
    }
    if (!metadata.channel_map.empty() && metadata.channel_map.size() == channels) {
        const auto header_states = [file](const channel_map &map) {
            return sf_command(file, SFC_SET_CHANNEL_MAP_INFO, const_cast<int *>(map.data()),
                              static_cast<int>(map.size() * sizeof(int))) == SF_TRUE;
        };
        const layout_plan plan = plan_layout(
            format, metadata.channel_map,
            room.channel_map ? header_states : std::function<bool(const channel_map &)>());
        carried.channel_source = plan.source;
        if (!plan.stated && !plain_layout(metadata.channel_map))
            left_out.push_back("channel layout");
    }
    return carried;
}
