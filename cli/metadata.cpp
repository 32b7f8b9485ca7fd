/*
 * Moves what a sound file says beside its samples from an input to an output. Reading fills one
 * file_metadata in two passes: first through libsndfile, then from the descriptor, or from a
 * pipe's ID3 bytes and libsndfile's log. The second pass must follow the first, as it adds only
 * the strings and the bext chunk that the first did not find. Carrying then sets on the open
 * output what its format holds, queues in carried_metadata what can be added once the file is
 * written, and names the rest as left out. Chunks found after a stream's audio join the same plan
 * later.
 */
#include "cli/metadata.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "cli/sndfile_log.h"

// Asks for each piece separately. A query that fails leaves its member empty or null rather than
// raising an error, and an empty string counts as no tag.
file_metadata read_metadata(SNDFILE *file, int format, int channels) {
    file_metadata metadata;
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind)
        if (const char *text = sf_get_string(file, kind); text && *text)
            metadata.strings.emplace_back(kind, text);
    // Kept only when the command succeeds, so a non-null pointer later means that the input had a
    // bext chunk.
    auto broadcast = std::make_shared<file_metadata::broadcast_info>();
    if (sf_command(file, SFC_GET_BROADCAST_INFO, broadcast.get(), sizeof *broadcast) == SF_TRUE)
        metadata.broadcast = broadcast;
    uint32_t cue_count = 0;
    if (sf_command(file, SFC_GET_CUE_COUNT, &cue_count, sizeof cue_count) == SF_TRUE &&
        cue_count > 0) {
        // The count, then the points.
        const size_t bytes = sizeof(uint32_t) + cue_count * sizeof(SF_CUE_POINT);
        // Whole 32-bit words, rounded up, so that the count and the points are aligned. Two points
        // of 280 bytes make 4 + 560 = 564 bytes, or 141 words.
        std::vector<uint32_t> cues((bytes + 3) / 4);
        if (sf_command(file, SFC_GET_CUE, cues.data(), static_cast<int>(cues.size() * 4)) ==
            SF_TRUE)
            metadata.cues = std::move(cues);
    }
    SF_INSTRUMENT instrument{};
    if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE)
        metadata.instrument = instrument;
    // One entry per channel, also when the layout is implied below; carry_metadata compares this
    // size with the output's channel count.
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

// A format not listed, such as AU or W64, has room for nothing here. FLAC has none for a channel
// map, which carry_metadata can state as a tag instead.
metadata_room room_in(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        // A plain WAV header has no channel mask; the extensible one below has.
        case SF_FORMAT_WAV: return {true, true, true, true, false};
        case SF_FORMAT_WAVEX: return {true, true, true, true, true};
        // Cues and the instrument are false here, which sends them to carry_metadata's chunks when
        // the file can be edited afterwards.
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
        // Rests on the numeric order of libsndfile's constants: title is 1 and comment 5, so these
        // five pass, while date, 6, and those after it do not.
        case SF_FORMAT_AIFF: return kind <= SF_STR_COMMENT;
        case SF_FORMAT_MPEG:
            return kind != SF_STR_COPYRIGHT && kind != SF_STR_SOFTWARE && kind != SF_STR_LICENSE;
        // Reached for CAF, FLAC and Ogg, which keep every kind. A format without any tags is ruled
        // out by room_in before this is asked.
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

// The field TagLib names each kind of tag by, in every format; none for the
// software, which names the program that wrote a file.
const char *field_of(int kind) {
    switch (kind) {
        case SF_STR_TITLE: return "TITLE";
        case SF_STR_COPYRIGHT: return "COPYRIGHT";
        case SF_STR_ARTIST: return "ARTIST";
        case SF_STR_COMMENT: return "COMMENT";
        case SF_STR_DATE: return "DATE";
        case SF_STR_ALBUM: return "ALBUM";
        case SF_STR_LICENSE: return "LICENSE";
        case SF_STR_TRACKNUMBER: return "TRACKNUMBER";
        case SF_STR_GENRE: return "GENRE";
        // Null also for the unused numbers between libsndfile's constants, which
        // read_beyond_libsndfile's loop runs over; callers test for it before use.
        default: return nullptr;
    }
}

// FLAC's statement of a layout other than its own for the channel count.
constexpr const char *mask_field = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";

// Fields that name the program that encoded a file, which an output's own
// encoder states instead.
bool encoder_field(const std::string &field) {
    return field == "ENCODER" || field == "ENCODING" || field == "ENCODEDBY";
}

// The outputs that take RIFF chunks after their audio. Not W64: libsndfile
// and ffmpeg read what follows its audio as more audio.
bool riff_family(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64: return true;
        default: return false;
    }
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which the
// bytes of UTF-8 text can be.
std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

// Needs `metadata` as read_metadata left it: its strings, broadcast and channel map decide what is
// added or replaced here. Tags and RIFF chunks are handled in turn, each only for the containers
// that have them.
void read_beyond_libsndfile(file_metadata &metadata, int fd, bool regular, long long file_size,
                            int format, const std::string &log, const std::string &id3) {
    const int container = format & SF_FORMAT_TYPEMASK;
    if (tag_library_format(format) && (regular || !id3.empty())) {
        tag_set read = regular ? read_tags(fd, format) : read_id3_tags(id3);
        auto beyond = std::make_shared<tag_set>();
        for (auto &[field, values] : read.fields) {
            // Stays 0 for a field that libsndfile has no constant for, as those start at 1. Such a
            // field goes into `beyond`, the others into `strings`.
            int kind = 0;
            for (int k = SF_STR_FIRST; k <= SF_STR_LAST; ++k)
                if (field_of(k) && field == field_of(k)) kind = k;
            // ID3's TSSE, which libsndfile reads from a file as the software.
            if (field == "ENCODING" && container == SF_FORMAT_MPEG) kind = SF_STR_SOFTWARE;
            // Read as hexadecimal with or without 0x: "0x0033" gives the mask 0x33, four channels.
            // The field is never kept as a tag, since it describes this input's channel order and
            // carry_metadata states the output's own.
            if (field == mask_field) {
                const channel_map map = layout_of_mask(
                    values.empty()
                        ? 0
                        : static_cast<unsigned>(std::strtoul(values.front().c_str(), nullptr, 16)));
                // A mask for another number of channels is ignored, and the layout implied by the
                // count stays.
                if (container == SF_FORMAT_FLAC && map.size() == metadata.channel_map.size())
                    metadata.channel_map = map;
                continue;
            }
            // Looked up anew for each field, because `strings` grows in this loop; two fields of
            // one kind must not both get in.
            const bool known = std::any_of(metadata.strings.begin(), metadata.strings.end(),
                                           [kind](const auto &s) { return s.first == kind; });
            // Text that libsndfile has read wins over TagLib's. A kind takes only the first value,
            // and an empty one is dropped; a field without a kind keeps all its values.
            if (kind && !known && !values.empty() && !values.front().empty())
                metadata.strings.emplace_back(kind, values.front());
            else if (!kind && !encoder_field(field))
                beyond->fields.emplace_back(field, std::move(values));
        }
        // In libsndfile's order of kinds, as it reads them.
        std::stable_sort(metadata.strings.begin(), metadata.strings.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        beyond->pictures = std::move(read.pictures);
        beyond->others = std::move(read.others);
        // The pointer stays null when nothing was found, so that carry_metadata can skip the whole
        // part by testing it.
        if (!beyond->fields.empty() || !beyond->pictures.empty() || !beyond->others.empty())
            metadata.tags = beyond;
    }
    if (regular && (riff_family(format) || container == SF_FORMAT_W64)) {
        // LIST also brings INFO lists, which are passed over here because libsndfile reads them as
        // strings. A bext chunk is taken only when libsndfile gave none, or the output would get
        // two.
        for (raw_chunk &chunk : read_riff_chunks(fd, file_size, {"iXML", "LIST", "bext"}))
            if (chunk.id == "iXML" || list_kind(chunk) == "adtl" ||
                (chunk.id == "bext" && !metadata.broadcast))
                metadata.chunks.push_back(std::move(chunk));
    } else if (!regular && (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX)) {
        // Before the audio of a pipe, libsndfile passes over these and its
        // log names them.
        const auto unread = [&metadata](const char *name) {
            metadata.unread.push_back(std::string(name) + " (unread before a pipe's audio)");
        };
        // The newline before each name ties the match to the start of a log line, so that the same
        // words inside a tag's text on a line do not count.
        if (log.find("\niXML : ") != std::string::npos) unread("iXML chunk");
        if (log.find("\n  adtl") != std::string::npos) unread("cue labels");
        if (log.find("\nbext : ") != std::string::npos && !metadata.broadcast) unread("bext chunk");
    }
}

// One tag marked as "all" replaces the list: after tag("date") and all_tags() the result is
// "tags", not "tags (date)". Pieces follow in the order they were added.
std::vector<std::string> left_out_names::names() const {
    std::vector<std::string> all;
    if (all_tags_)
        all.push_back("tags");
    else if (!tags_.empty())
        all.push_back("tags (" + joined(tags_) + ")");
    all.insert(all.end(), pieces_.begin(), pieces_.end());
    return all;
}

std::string chunk_name(const raw_chunk &chunk) {
    if (chunk.id == "iXML") return "iXML chunk";
    if (chunk.id == "cue ") return "cue points";
    if (chunk.id == "smpl") return "loops";
    if (chunk.id == "bext") return "bext chunk";
    if (list_kind(chunk) == "adtl") return "cue labels";
    if (list_kind(chunk) == "INFO") return "tags";
    // RIFF pads short ids with spaces to four characters, so "ID3 " is shown as "ID3 chunk".
    std::string id = chunk.id;
    while (!id.empty() && id.back() == ' ') id.pop_back();
    return id + " chunk";
}

// Works on the open output before its audio. Each piece takes the first way that exists: a
// libsndfile command or string, then a chunk or tag planned for afterwards, then a name in
// left_out. To a pipe the second way is closed.
carried_metadata carry_metadata(SNDFILE *file, int format, size_t channels,
                                const file_metadata &metadata, bool edited_after) {
    const metadata_room room = room_in(format);
    const bool tagged_after = edited_after && tag_library_format(format);
    const bool appended_after = edited_after && riff_family(format);
    carried_metadata carried;
    left_out_names &left_out = carried.left_out;
    // An AIFF output, which holds some tags, names the one it lacks, as "tags (date)"; an AU
    // output, which holds none here, says only "tags".
    const auto tag_left_out = [&](const std::string &name) {
        if (room.strings)
            left_out.tag(name);
        else
            left_out.all_tags();
    };
    for (const auto &[kind, text] : metadata.strings) {
        if (room.strings && holds_tag(format, kind))
            sf_set_string(file, kind, text.c_str());
        else if (tagged_after && field_of(kind))
            carried.tags.fields.push_back({field_of(kind), {text}});
        else
            tag_left_out(tag_name(kind));
    }
    if (metadata.tags) {
        for (const auto &[field, values] : metadata.tags->fields) {
            if (tagged_after)
                carried.tags.fields.emplace_back(field, values);
            else
                tag_left_out(lower(field));
        }
        const size_t pictures = metadata.tags->pictures.size();
        if (tagged_after)
            carried.tags.pictures = metadata.tags->pictures;
        else if (pictures)
            left_out.piece(pictures == 1 ? "picture" : std::to_string(pictures) + " pictures");
        // These have no field name to be written under, so they are left out even where tags can
        // be added.
        if (!metadata.tags->others.empty())
            left_out.piece(metadata.tags->others_are + " (" + joined(metadata.tags->others) + ")");
    }
    // What libsndfile writes only in a WAV goes into an RF64 as its chunks,
    // written by libsndfile in memory.
    const auto as_chunk = [&](const std::vector<uint32_t> &cues, const SF_INSTRUMENT *instrument,
                              const file_metadata::broadcast_info *broadcast, int bytes) {
        for (raw_chunk &chunk :
             libsndfile_chunks(static_cast<int>(channels), cues, instrument,
                               reinterpret_cast<const SF_BROADCAST_INFO *>(broadcast), bytes))
            carried.chunks.push_back(std::move(chunk));
    };
    if (metadata.broadcast) {
        // As long as its coding history: libsndfile refuses 16 KiB or more.
        const int bytes =
            static_cast<int>(offsetof(file_metadata::broadcast_info, coding_history) +
                             std::min<size_t>(metadata.broadcast->coding_history_size,
                                              sizeof metadata.broadcast->coding_history - 1));
        // sf_command takes a plain void pointer for setting as well as getting, hence the cast.
        auto *broadcast = const_cast<file_metadata::broadcast_info *>(metadata.broadcast.get());
        // A refusal by libsndfile is not fatal: the chunk is then named as left out.
        const bool set =
            room.broadcast && sf_command(file, SFC_SET_BROADCAST_INFO, broadcast, bytes) == SF_TRUE;
        if (!set && appended_after && !room.broadcast)
            as_chunk({}, nullptr, broadcast, bytes);
        else if (!set)
            left_out.piece("bext chunk");
    }
    // WAV takes the cues now. RF64 has no room in libsndfile, so they become chunks when it is a
    // file; an AIFF only gets them named.
    if (!metadata.cues.empty()) {
        if (room.cues)
            sf_command(file, SFC_SET_CUE, const_cast<uint32_t *>(metadata.cues.data()),
                       static_cast<int>(metadata.cues.size() * 4));
        else if (appended_after)
            as_chunk(metadata.cues, nullptr, nullptr, 0);
        else
            left_out.piece("cue points");
    }
    // An instrument with at least one loop is reported as "loops", since those are what is lost;
    // without any it is the "instrument chunk".
    if (metadata.instrument) {
        if (room.instrument)
            sf_command(file, SFC_SET_INSTRUMENT, const_cast<SF_INSTRUMENT *>(&*metadata.instrument),
                       sizeof *metadata.instrument);
        else if (appended_after)
            as_chunk({}, &*metadata.instrument, nullptr, 0);
        else
            left_out.piece(metadata.instrument->loop_count ? "loops" : "instrument chunk");
    }
    // The chunks found before the audio follow the same rule as those output_file hands over
    // later.
    carry_late(carried, format, metadata.chunks, edited_after);
    for (const std::string &name : metadata.unread) left_out.piece(name);
    // A layout for another number of channels says nothing about this output, so it is neither
    // stated nor named as left out.
    if (!metadata.channel_map.empty() && metadata.channel_map.size() == channels) {
        // Stays empty when the output has nowhere to state a layout. Otherwise a true answer means
        // that it is already stated, not merely that it could be.
        std::function<bool(const channel_map &)> header_states;
        if (room.channel_map)
            header_states = [file](const channel_map &map) {
                return sf_command(file, SFC_SET_CHANNEL_MAP_INFO, const_cast<int *>(map.data()),
                                  static_cast<int>(map.size() * sizeof(int))) == SF_TRUE;
            };
        else if (tagged_after && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
            // Another layout than FLAC's own for the count, as flac and
            // ffmpeg state it, in WAV's order.
            header_states = [&carried](const channel_map &map) {
                // Mono and stereo need no statement.
                const unsigned mask = plain_layout(map) ? 0 : channel_mask(map);
                // Zero stands both for a layout that needs no statement and for one without a
                // mask; no field is queued for either.
                if (mask == 0) return false;
                char text[16];
                // At least four digits: 0x33 becomes "0x0033", which read_beyond_libsndfile parses
                // again. A 32-bit mask needs 11 characters with the ending null, so 16 are enough.
                std::snprintf(text, sizeof text, "0x%04X", mask);
                carried.tags.fields.push_back({mask_field, {text}});
                return true;
            };
        const layout_plan plan = plan_layout(format, metadata.channel_map, header_states);
        carried.channel_source = plan.source;
        // A plain layout is not reported, since nothing is lost by leaving it unstated.
        if (!plan.stated && !plain_layout(metadata.channel_map)) left_out.piece("channel layout");
    }
    return carried;
}

// Adds to a plan that carry_metadata has made, so it must run before the planned chunks are
// appended. An INFO list with no place to go marks all tags as left out, which hides the single
// tag names.
void carry_late(carried_metadata &carried, int format, const std::vector<raw_chunk> &chunks,
                bool edited_after) {
    for (const raw_chunk &chunk : chunks) {
        if (edited_after && riff_family(format))
            carried.chunks.push_back(chunk);
        else if (list_kind(chunk) == "INFO")
            carried.left_out.all_tags();
        else
            carried.left_out.piece(chunk_name(chunk));
    }
}
