/*
 * Recovers from libsndfile's text log what its API does not state, such as a file that is shorter
 * than its header promises. log_of fetches the log, log_field splits a line into key and value,
 * and logged_number and read_log search the lines for what they need. read_log gathers the sizes
 * and one reason for damage into log_findings. library_text separately reshapes libsndfile's error
 * messages so that they fit into a longer sentence.
 */
#include "cli/sndfile_log.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <utility>

std::string log_of(SNDFILE *file) {
    // A log longer than this buffer is cut; the resize below drops the unused zeros.
    std::string log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.resize(std::strlen(log.c_str()));
    return log;
}

namespace {

// One line of the log as key and value: "  Sample Rate   : 48000".
std::pair<std::string, std::string> log_field(const std::string &line) {
    // Splits at the first separator, so a later " : " stays in the value. A line without one gives
    // an empty key and value.
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos) return {};
    std::string key = line.substr(0, colon);
    key.erase(0, key.find_first_not_of(' '));
    // For a key of spaces alone the line above has emptied it; npos + 1 is then 0, and erasing
    // from 0 is still valid.
    key.erase(key.find_last_not_of(' ') + 1);
    return {key, line.substr(colon + 3)};
}

}  // namespace

// Takes the first line with this key and a value. Parsing stops at the first character that is no
// digit, and a value without a leading number gives 0, not nullopt.
std::optional<long long> logged_number(const std::string &log, const std::string &wanted) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto [key, value] = log_field(line);
        if (key == wanted && !value.empty()) return std::strtoll(value.c_str(), nullptr, 10);
    }
    return std::nullopt;
}

// Undoes the sign of a 32-bit field that was logged as signed: -1 becomes 4294967295. Values
// outside the negative 32-bit range pass unchanged.
long long as_unsigned_field(long long value) {
    return value < 0 && value >= INT32_MIN ? value + 4294967296LL : value;
}

log_findings read_log(SNDFILE *file) {
    const std::string log = log_of(file);
    log_findings found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto [key, value] = log_field(line);
        // A chunk length beyond the file: "data : 176400 (should be 99956)".
        static const char *const length_keys[] = {"RIFF", "RIFX", "RF64", "riff",
                                                  "FORM", "data", "SSND", "Data Size"};
        const size_t should = value.find("(should be ");
        if (should != std::string::npos && std::find(std::begin(length_keys), std::end(length_keys),
                                                     key) != std::end(length_keys)) {
            // strtoll stops at the space before the bracket; the 11 added below is the length of
            // "(should be ". In the example above, 176400 - 99956 leaves 76444 bytes missing.
            const long long stated = std::strtoll(value.c_str(), nullptr, 10);
            const long long present = std::strtoll(value.c_str() + should + 11, nullptr, 10);
            // A writer that cannot seek back (a pipe) states no length: 0,
            // or a placeholder as large as the field holds.
            const bool placeholder = stated >= 0x7ffff000;
            if (stated > present && !placeholder) {
                // Several lengths may be short, the RIFF's and the data chunk's for one; the
                // largest gap is kept. This reason replaces an earlier one, while the decoder
                // findings below fill in an empty one.
                found.missing_bytes =
                    std::max(found.missing_bytes,
                             static_cast<unsigned long long>(stated - std::max(0LL, present)));
                // An AU data offset past the end leaves less than nothing.
                found.reason = present < 0
                                   ? "its header's data offset lies past the end of the file"
                                   : "its header promises more data than the file holds";
            }
        }
        // Without the "should be" note the value is taken as the header gives it.
        if (key == "Data Size" && should == std::string::npos)
            found.data_size = std::strtoll(value.c_str(), nullptr, 10);
        if (key == "PCM end") found.pcm_end = std::strtoull(value.c_str(), nullptr, 10);
        const std::string flac_error = "ERROR : FLAC__STREAM_DECODER_ERROR_STATUS_";
        // rfind from position 0 tests for a prefix. A status of LOST_SYNC becomes "lost sync".
        if (line.rfind(flac_error, 0) == 0 && found.reason.empty()) {
            std::string status = line.substr(flac_error.size());
            for (char &c : status)
                c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            found.reason = "the FLAC decoder reports " + status;
        }
        // Both fields are set together, so ogg_unended stays unset when another reason was found
        // first.
        if (line.find("ended unexpectedly") != std::string::npos && found.reason.empty()) {
            found.reason = "the Ogg stream ends before its last page";
            found.ogg_unended = true;
        }
        if ((line.find("Corrupted bitstream") != std::string::npos ||
             line.find("reports a hole") != std::string::npos) &&
            found.reason.empty())
            found.reason = "the Ogg stream has damaged pages";
    }
    return found;
}

std::string library_text(const char *text) {
    std::string out = text ? text : "";
    // Goes through the prefixes in this order, removing each at most once.
    for (const char *prefix : {"System error : ", "Error : ", "Error: "})
        if (out.rfind(prefix, 0) == 0) out.erase(0, std::strlen(prefix));
    while (!out.empty() &&
           (out.back() == '.' || std::isspace(static_cast<unsigned char>(out.back()))))
        out.pop_back();
    // Lowers the first letter of an ordinary word, "File" to "file", but leaves an abbreviation
    // such as "RIFF", whose second letter is a capital too.
    if (out.size() > 1 && std::isupper(static_cast<unsigned char>(out[0])) &&
        std::islower(static_cast<unsigned char>(out[1])))
        out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out.empty() ? "libsndfile failed" : out;
}
