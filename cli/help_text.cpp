/*
 * Builds the long help as plain text, with limits and defaults taken from the constants of other
 * headers so that the help follows them. program_notes() first glues together the figures that
 * must not be split, then joins them into paragraphs, and wraps each paragraph on its own. The
 * glue is a control character that unbroken() puts in and wrapped() takes out again, so text that
 * has been through unbroken() must also go through wrapped() before it is shown.
 */
#include "cli/help_text.h"

#include <vector>

#include "cli/audio_formats.h"
#include "cli/run_budget.h"
#include "cli/temporary_file.h"
#include "engine/json.h"
#include "engine/tail_rule.h"

namespace {

// Spaces that wrapped() never breaks at: a figure and its unit stay on one
// line.
constexpr char unbroken_space = '\x1f';

// Works on its own copy and swaps each space for the marker, one character for one. "[-1, 1)" thus
// becomes a single word of seven characters to wrapped(), the same width it has once the space is
// back, so the column count stays right.
std::string unbroken(std::string text) {
    for (char &c : text)
        if (c == ' ') c = unbroken_space;
    return text;
}

// `text` broken into lines of at most `width` columns, at spaces.
std::string wrapped(const std::string &text, size_t width = 79) {
    // Fills lines greedily: `line` is the one being filled, `out` the finished ones, each with its
    // newline. Width is counted in bytes, which equals columns only while the text is ASCII.
    std::string out, line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 is the space that would join the word on. At width 79, a line of 70 still takes a
        // word of 8 (70 + 1 + 8 = 79), while a word of 9 starts the next line. A word longer than
        // the width is not cut: it gets a line to itself and runs over.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        // Steps over the space just found. After the last word `end` is the text's size, so `at`
        // passes it and the loop stops. Two spaces in a row give an empty word, which keeps the
        // extra space inside a line.
        at = end + 1;
    }
    // The last line gets no newline, which leaves the caller free to choose what separates two
    // paragraphs.
    out += line;
    // The markers become spaces only after every break is chosen; any earlier and the loop above
    // could split a figure from its unit.
    for (char &c : out)
        if (c == unbroken_space) c = ' ';
    return out;
}

}  // namespace

std::string program_about() {
    // Broken by hand and not passed through wrapped(), so a change of wording here has to keep the
    // lines short itself.
    return "ombrel: reverberates audio files through the Ombrel filter module (ombrel.so),\n"
           "loaded and driven as a host audio library would.";
}

std::string program_notes() {
    // Glued before it is joined into the paragraph, since unbroken() on the whole paragraph would
    // leave wrapped() no place to break.
    const std::string cap_s = unbroken(json_number(tail_cap_s) + " s");
    // One element is one paragraph. Neighbouring literals join without a space, so each piece
    // carries its own at the seam, and only a comma ends a paragraph: a comma lost between two
    // plain literals merges two notes without a compile error. Where a figure is inserted with +,
    // one side has to be a std::string, as two literals cannot be added. Figures typed into the
    // prose do not follow the code. The headroom, for one, comes from 2^31 / 2^23 = 256, and 20 *
    // log10(256) is about 48 dB.
    const std::vector<std::string> notes = {
        "Scaling: every file is read with full scale 1.0 (libsndfile's normalisation; 16-bit "
        "-32768 reads as -1.0). The host mixer renders each channel as 32-bit values, 1.0 -> 2^23 "
        "(8,388,608): +-256 full scale, 48 dB of headroom for the reverb's gain. Input samples "
        "beyond +-256 are held at +-256, NaN and infinities become 0; all are counted. What the "
        "filter adds is written back as value / 2^23: float outputs take it rounded once to a "
        "float and never clip; integer outputs take it rounded to the nearest step (ties to "
        "even), with TPDF dither at 8 and 16 bits when Reverb Mix is above 0 (-D turns it off; "
        "digital silence stays silent, and the same command gives the same file), and clip "
        "beyond " +
            unbroken("[-1, 1)") +
            ". Clipped and held samples are reported in one line each, even with -q.",

        "Tail: by default rendering goes on after the input until the output has stayed below "
        "its resolution (half a step of an integer output, a zero value of a float or 24-bit "
        "one) for Reverb PreDelay + 0.1 s, at most " +
            cap_s +
            ": the reverberation rings out below the output's resolution (for a dithered "
            "8-bit output or a quiet 16-bit input what is left at the end is the dither). The "
            "impulse response follows the same rule. Below about 100 ms Reverb Time changes "
            "nothing audible: the two all-passes, whose gains and lengths are fixed, ring longer "
            "than the combs (T30 stays near 97 ms); impulse notes a T30 more than 20% from the "
            "Reverb Time set.",

        "Inputs: any file libsndfile reads; from a pipe WAV, AIFF, AU, Ogg and MP3. A truncated "
        "or damaged input is said in one line with the frames expected and read, and what was "
        "read is rendered; so is a header that states less than the file holds (--ignore-length "
        "reads to the end of the file). A header stating a rate outside " +
            std::to_string(lowest_rate_hz) + " to " + std::to_string(highest_rate_hz) +
            " Hz is refused. A FIFO without a writer is waited for, which is said after a "
            "second.",

        "Outputs: the format comes from OUTPUT's extension or -t (" +
            std::string(output_types_text) +
            "), at the input's bit depth unless --float or -b says otherwise; a float input "
            "written to FLAC, which holds no float samples, is 24-bit. A format that is not "
            "compressed (WAV, AIFF and the like) refuses --compression, an input that is not "
            "mono refuses --stereo, and a container holds only so many channels (MP3 one or "
            "two, FLAC up to 8). An output is written to OUTPUT.tmpXXXXXX beside OUTPUT (beside "
            "the file a symbolic link names; .ombrel-XXXXXX where that name is too long) and "
            "renamed over it only when complete; it is removed on any failure and on any signal "
            "that ends the program, which then ends by that signal (one ignored when it starts, "
            "as under nohup, stays ignored). A new output's mode is 0666 less the umask; a file "
            "replaced keeps its own. The output may not be the input under any name, a folder, "
            "something other than a regular file or /dev/null, a file you may not write, or "
            "another user's file in a folder with the sticky bit such as /tmp, which only its "
            "owner may replace. /dev/null takes any format (WAV without -t) and keeps nothing: "
            "the summary measures the render. A .wav output that may pass the 4 GiB a WAV "
            "header can state is written as RF64 (a plain WAV again if it stays smaller); .aiff "
            "and .au outputs cannot hold more than 4 GiB less 1 MiB of audio and fail (use "
            ".w64, .rf64 or .caf), before writing when the length is known. Tags, the bext "
            "chunk, cue points, loops and the channel layout go over where the output's format "
            "holds them: tags of every name and pictures between FLAC, Ogg, Opus and MP3 "
            "(TagLib), iXML, cue labels and long bext chunks into WAV and RF64; surround "
            "channels keep their speakers in each format's order (Vorbis and Opus, FLAC, WAV). "
            "One line, and --json's metadata_left_out, names what the output cannot hold.",

        "Room: before a render starts, the memory of its reverbs (one per channel, sized for "
        "the rate) and of its buffers is weighed against --max-memory (default " +
            unbroken(size_text(default_memory_ceiling_bytes)) +
            "), and the size of an output of linear samples (WAV, AIFF, AU, CAF, W64, RF64) "
            "with its tail, estimated for the output's bits unless --tail gives it, against the "
            "free space of its file system; either refuses the render, naming both figures.",

        "Several inputs: with -o FOLDER, which must exist, each INPUT goes into FOLDER under "
        "its own name, with -t's extension if given. Every output is resolved before any is "
        "written: an output that is one of the inputs (the same file through links, or a hard "
        "link to it) or two inputs that would write one file refuse the whole run, naming the "
        "pair. Otherwise an input that fails is said and the others go on; the run then ends "
        "with \"N of M inputs failed\" and status 1, the completed outputs staying. -j N "
        "renders N inputs at once (at most " +
            std::to_string(most_workers) +
            "), each in a process of its own, the lines said as each finishes; every output is "
            "the one a single render gives (--max-memory holds for each).",

        "Standard streams: - as INPUT reads standard input, - or /dev/stdout as OUTPUT writes "
        "standard output (-t names the format); the summary, JSON and figures then go to "
        "standard error. A WAV or AU that goes on past the first MiB states its lengths as "
        "unknown, as streaming writers do; FLAC, Ogg and MP3 stream as they are; AIFF, CAF, W64 "
        "and RF64 cannot go to a pipe. A WAV, AIFF or AU stream that states no length "
        "(0xFFFFFFFF, sox's placeholders) is read to its end, past 4 GiB, without a word. "
        "Standard output appended to (>>), or not at the start of its file, is written as a "
        "pipe is. -- ends the options; an option given again takes its "
        "last value, as in sox and ffmpeg.",

        "JSON: with --json every run prints one JSON document, on standard output (on standard "
        "error where the audio goes to standard output): a render's summary, a batch's array "
        "of them (a failed input with its \"error\" text), the impulse figures, info's lists, "
        "or for a run that fails or a command line that cannot be used {\"command\": NAME or "
        "null, \"error\": {\"message\": TEXT, \"status\": 1 or 2}}, the message also said on "
        "standard error. Its schema is ombrel-json.schema.json, in share/ombrel of the "
        "install.",

        "Exit status: 0 done; 1 a failure at run time (an input missing or unreadable, a format "
        "unknown, a filter module missing or not usable, an output that cannot be written); 2 "
        "a usage error (an unknown command or option, a value that is not a number or lies "
        "outside its range). Every error is one line on standard error, and a run that fails "
        "leaves no new file (with -o, the outputs completed stay).",
    };
    std::string text;
    // Each note is wrapped before joining because wrapped() breaks only at spaces: a newline
    // inside its input would count as part of a word and throw off the width. The blank line goes
    // in front of every note but the first, so the text neither starts nor ends with one.
    for (const std::string &note : notes) text += (text.empty() ? "" : "\n\n") + wrapped(note);
    return text;
}
