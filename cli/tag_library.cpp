/*
 * Moves tags and pictures between audio files and a `tag_set`, through TagLib. A libsndfile format
 * is first reduced to a kind, which picks the TagLib file class to open. Reading turns that
 * class's properties and pictures into plain UTF-8 strings and bytes. Writing runs the other way:
 * it merges the given fields under those the file already has, adds pictures whose bytes are not
 * there yet, and saves. What the file holds wins over what is given, so writing must come after
 * the file is finished.
 */
#include "cli/tag_library.h"

#include <sndfile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "engine/errors.h"

namespace {

// TagLib's debug messages are not the program's.
class silent_listener : public TagLib::DebugListener {
   public:
    void printMessage(const TagLib::String &) override {}
};

// Called at the start of each function that opens a TagLib file. TagLib keeps the bare pointer, so
// the listener is static and outlives every call; setting it again changes nothing.
void silence_tag_library() {
    static silent_listener listener;
    TagLib::setDebugListener(&listener);
}

// Vorbis and Opus are apart because TagLib has a file class for each, though both carry the same
// kind of comment.
enum class kind { none, flac, vorbis, opus, mpeg };

// The container decides, except for Ogg, where the codec must be looked at too: Ogg with Vorbis
// gives vorbis, while Ogg with a codec other than Vorbis or Opus gives none and its tags are left
// alone.
kind kind_of(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_FLAC: return kind::flac;
        case SF_FORMAT_OGG:
            return subtype == SF_FORMAT_VORBIS ? kind::vorbis
                   : subtype == SF_FORMAT_OPUS ? kind::opus
                                               : kind::none;
        case SF_FORMAT_MPEG: return kind::mpeg;
        default: return kind::none;
    }
}

// Every kind but vorbis opens as Opus, so callers must pass only these two. The `false` skips the
// audio properties, which nothing here uses.
std::unique_ptr<TagLib::Ogg::File> open_ogg(const std::string &name, kind which) {
    if (which == kind::vorbis)
        return std::make_unique<TagLib::Ogg::Vorbis::File>(name.c_str(), false);
    return std::make_unique<TagLib::Ogg::Opus::File>(name.c_str(), false);
}

std::string utf8(const TagLib::String &text) { return text.to8Bit(true); }
TagLib::String tag_text(const std::string &text) {
    return TagLib::String(text, TagLib::String::UTF8);
}
// Built with an explicit size, since image data holds zero bytes that would end a C string early.
std::string bytes_of(const TagLib::ByteVector &bytes) {
    return std::string(bytes.data(), bytes.size());
}
TagLib::ByteVector vector_of(const std::string &bytes) {
    return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

picture picture_of(const TagLib::FLAC::Picture &from) {
    return {static_cast<int>(from.type()),
            utf8(from.mimeType()),
            utf8(from.description()),
            bytes_of(from.data()),
            from.width(),
            from.height(),
            from.colorDepth(),
            from.numColors()};
}

// An ID3 picture frame states no dimensions, so width, height, depth and colors keep their default
// of 0.
picture picture_of(const TagLib::ID3v2::AttachedPictureFrame &from) {
    return {static_cast<int>(from.type()), utf8(from.mimeType()), utf8(from.description()),
            bytes_of(from.picture())};
}

// The caller owns the result until it hands it to `addPicture`, which takes ownership; it must not
// be deleted after that.
TagLib::FLAC::Picture *flac_picture(const picture &from) {
    auto *to = new TagLib::FLAC::Picture;
    to->setType(static_cast<TagLib::FLAC::Picture::Type>(from.type));
    to->setMimeType(tag_text(from.mime));
    to->setDescription(tag_text(from.description));
    to->setData(vector_of(from.data));
    to->setWidth(from.width);
    to->setHeight(from.height);
    to->setColorDepth(from.depth);
    to->setNumColors(from.colors);
    return to;
}

// Appends to `tags` and clears nothing, so the caller starts from an empty set. A key with several
// values stays one field with a list.
void read_properties(const TagLib::PropertyMap &properties, tag_set &tags) {
    for (const auto &[key, values] : properties) {
        std::vector<std::string> texts;
        for (const TagLib::String &value : values) texts.push_back(utf8(value));
        tags.fields.emplace_back(utf8(key), texts);
    }
    for (const TagLib::String &other : properties.unsupportedData()) {
        const std::string name = utf8(other);
        // Pictures are read as pictures.
        if (name != "APIC" && name != "PICTURE") tags.others.push_back(name);
    }
}

// With no ID3v2 tag, `tags` stays as it was, `others_are` included.
void read_id3(TagLib::ID3v2::Tag *id3, tag_set &tags) {
    if (!id3) return;
    tags.others_are = "ID3 frames";
    read_properties(id3->properties(), tags);
    // The list is of base-class frames, so each is checked: one that TagLib did not parse as a
    // picture is passed over.
    for (const TagLib::ID3v2::Frame *frame : id3->frameList("APIC"))
        if (const auto *art = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(frame))
            tags.pictures.push_back(picture_of(*art));
}

// The pictures in `pictures` that `present` does not hold already.
template <class list_type, class data_of>
std::vector<picture> missing(const std::vector<picture> &pictures, const list_type &present,
                             data_of data) {
    std::vector<picture> out;
    for (const picture &p : pictures) {
        bool found = false;
        // Only the image bytes are compared: the same image under another type or description
        // counts as held. `data_of` fetches them, as FLAC pictures and ID3 frames keep them
        // differently.
        for (const auto *held : present) found |= data(held) == p.data;
        if (!found) out.push_back(p);
    }
    return out;
}

std::string lower(std::string text) {
    // `std::tolower` is undefined for negative values, which the bytes of non-ASCII UTF-8 can be
    // as plain `char`, hence the cast.
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool tag_library_format(int format) { return kind_of(format) != kind::none; }

tag_set read_tags(int fd, int format) {
    silence_tag_library();
    tag_set tags;
    // TagLib opens files by name, so descriptor 3 becomes "/proc/self/fd/3". On Linux this opens a
    // regular file afresh, with its own position, and leaves that of `fd` where libsndfile has it.
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    switch (kind_of(format)) {
        case kind::flac: {
            TagLib::FLAC::File file(name.c_str(), false);
            if (!file.isValid()) break;
            if (file.hasXiphComment()) read_properties(file.xiphComment()->properties(), tags);
            // FLAC keeps pictures in metadata blocks of their own, so they are read even where
            // there is no Vorbis comment.
            for (const TagLib::FLAC::Picture *p : file.pictureList())
                tags.pictures.push_back(picture_of(*p));
            break;
        }
        case kind::vorbis:
        case kind::opus: {
            const std::unique_ptr<TagLib::Ogg::File> file = open_ogg(name, kind_of(format));
            // The base class returns a general tag. The cast gives null if there is none, which
            // the next line tests along with validity.
            auto *comment = dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag());
            if (!file->isValid() || !comment) break;
            read_properties(comment->properties(), tags);
            for (const TagLib::FLAC::Picture *p : comment->pictureList())
                tags.pictures.push_back(picture_of(*p));
            break;
        }
        case kind::mpeg: {
            TagLib::MPEG::File file(name.c_str(), false);
            // Only the ID3v2 tag is read; fields found solely in an ID3v1 or APE tag are not
            // reported.
            if (file.isValid()) read_id3(file.ID3v2Tag(), tags);
            break;
        }
        case kind::none: break;
    }
    return tags;
}

tag_set read_id3_tags(const std::string &id3) {
    silence_tag_library();
    tag_set tags;
    if (id3.empty()) return tags;
    TagLib::ByteVector bytes = vector_of(id3);
    // TagLib does not take ownership of the stream, so it is declared before `file` and destroyed
    // after it.
    TagLib::ByteVectorStream stream(bytes);
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    read_id3(file.ID3v2Tag(), tags);
    return tags;
}

std::vector<std::string> add_tags(const std::string &path, int format, const tag_set &tags) {
    silence_tag_library();
    // `setProperties` replaces the whole set, so the map must start from what is present or those
    // values would be lost. A key present keeps all its values and gains none: a file with TITLE
    // "A", given TITLE "B" and COMPOSER "C", ends with TITLE "A" and COMPOSER "C".
    const auto merged = [&tags](const TagLib::PropertyMap &present) {
        TagLib::PropertyMap properties = present;
        for (const auto &[key, values] : tags.fields) {
            if (properties.contains(tag_text(key))) continue;
            TagLib::StringList list;
            for (const std::string &value : values) list.append(tag_text(value));
            properties.insert(tag_text(key), list);
        }
        return properties;
    };
    std::vector<std::string> not_held;
    // `setProperties` returns the properties the format could not store; their names become the
    // result.
    const auto refused = [&not_held](const TagLib::PropertyMap &left) {
        for (const auto &[key, values] : left) not_held.push_back(lower(utf8(key)));
    };
    // Stays false on every early `break`, so a file that does not open, has no usable tag or fails
    // to save ends in the same exception.
    bool saved = false;
    switch (kind_of(format)) {
        case kind::flac: {
            TagLib::FLAC::File file(path.c_str(), false);
            TagLib::Ogg::XiphComment *comment = file.xiphComment(true);
            if (!file.isValid() || !comment) break;
            refused(comment->setProperties(merged(comment->properties())));
            // `missing` returns copies in a vector of its own, so adding to the file's list during
            // the loop does not disturb it.
            for (const picture &p :
                 missing(tags.pictures, file.pictureList(),
                         [](const auto *held) { return bytes_of(held->data()); }))
                file.addPicture(flac_picture(p));
            saved = file.save();
            break;
        }
        case kind::vorbis:
        case kind::opus: {
            const std::unique_ptr<TagLib::Ogg::File> file = open_ogg(path, kind_of(format));
            auto *comment = dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag());
            if (!file->isValid() || !comment) break;
            refused(comment->setProperties(merged(comment->properties())));
            for (const picture &p :
                 missing(tags.pictures, comment->pictureList(),
                         [](const auto *held) { return bytes_of(held->data()); }))
                comment->addPicture(flac_picture(p));
            saved = file->save();
            break;
        }
        case kind::mpeg: {
            TagLib::MPEG::File file(path.c_str(), false);
            // `true` creates the ID3v2 tag where the file has none yet.
            TagLib::ID3v2::Tag *id3 = file.ID3v2Tag(true);
            if (!file.isValid() || !id3) break;
            // What libsndfile wrote went into an ID3v1 tag, which readers
            // leave for an ID3v2 one: the ID3v2 tag holds it too.
            refused(id3->setProperties(merged(file.properties())));
            TagLib::ID3v2::FrameList present = id3->frameList("APIC");
            for (const picture &p : missing(tags.pictures, present, [](const auto *held) {
                     const auto *art =
                         dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(held);
                     // A frame that is no parsed picture yields no bytes, so it cannot hide a
                     // picture that has some.
                     return art ? bytes_of(art->picture()) : std::string();
                 })) {
                auto *frame = new TagLib::ID3v2::AttachedPictureFrame;
                frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(p.type));
                frame->setMimeType(tag_text(p.mime));
                frame->setDescription(tag_text(p.description));
                frame->setPicture(vector_of(p.data));
                // The tag takes ownership of the frame. The picture's dimensions are dropped, as
                // the frame has no place for them.
                id3->addFrame(frame);
            }
            // Writes the ID3v2 tag alone, as version 2.4. `StripNone` leaves other tags in the
            // file, and `DoNotDuplicate` keeps TagLib from copying values between ID3v1 and ID3v2.
            saved = file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                              TagLib::File::DoNotDuplicate);
            break;
        }
        // Returns before the check below, so a format without TagLib support is no failure and its
        // file is not touched.
        case kind::none: return {};
    }
    if (!saved) throw failure("TagLib cannot save its tags");
    return not_held;
}
