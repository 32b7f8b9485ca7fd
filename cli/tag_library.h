// Tags and pictures that libsndfile does not carry, read and written with
// TagLib: Vorbis comments of every name (FLAC, Ogg Vorbis, Opus), FLAC
// pictures and Vorbis comment pictures, and ID3v2 frames (MP3).
#ifndef OMBREL_CLI_TAG_LIBRARY_H
#define OMBREL_CLI_TAG_LIBRARY_H

#include <string>
#include <utility>
#include <vector>

struct picture {
    int type = 3;  // a front cover, as FLAC and ID3 number the kinds
    std::string mime;
    std::string description;
    std::string data;
    int width = 0, height = 0, depth = 0, colors = 0;
};

struct tag_set {
    // Fields by the names TagLib gives them in every format ("TITLE",
    // "COMPOSER", "ISRC", "REPLAYGAIN_TRACK_GAIN"), each with its values.
    std::vector<std::pair<std::string, std::vector<std::string>>> fields;
    std::vector<picture> pictures;
    // What TagLib reads but maps to no field (ID3 frames such as PRIV), and
    // what they are called.
    std::vector<std::string> others;
    std::string others_are = "fields";
};

// Whether TagLib reads and writes the tags of `format`: FLAC, Ogg Vorbis,
// Opus and MP3.
bool tag_library_format(int format);

// The tags of the regular file `fd` in `format`, or of the ID3v2 tags
// taken off the start of a pipe; none where TagLib cannot read them.
tag_set read_tags(int fd, int format);
tag_set read_id3_tags(const std::string &id3);

// Adds to the finished file `path` in `format` the fields of `tags` it has
// no value for, and the pictures it lacks. Returns the names of what it
// could not store (lower case, as the "left out" line says them), or throws
// failure when the file cannot be saved.
std::vector<std::string> add_tags(const std::string &path, int format, const tag_set &tags);

#endif
