/*
 * Works out what a render will cost before it starts and refuses it when that is too much. The
 * memory check opens a real reverb instance to measure it, multiplies by the number of instances
 * and adds the block buffers; the disk check multiplies frames by their size and asks the file
 * system for its free space. Where a figure cannot be had, the checks let the render go on.
 * size_argument turns an option's text into bytes, and size_text turns bytes into the text of the
 * messages.
 */
#include "cli/run_budget.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/audio_formats.h"
#include "cli/input_file.h"
#include "cli/output_file.h"
#include "engine/errors.h"

std::string size_text(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    const char *units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // Stops at the last unit, so larger sizes are given as thousands of PiB.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Whole values go without a decimal: 2048 is "2 KiB", 1536 is "1.5 KiB".
    std::snprintf(text, sizeof text, value == std::floor(value) ? "%.0f %s" : "%.1f %s", value,
                  units[unit]);
    return text;
}

uint64_t size_argument(const std::string &option, const std::string &text) {
    errno = 0;
    char *end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    int shift = 0;
    // A suffix counts only as the single character after the number, so "10MB" is refused below.
    if (end != text.c_str() && *end != '\0' && end[1] == '\0') {
        switch (*end) {
            case 'k':
            case 'K': shift = 10; break;
            case 'M': shift = 20; break;
            case 'G': shift = 30; break;
            case 'T': shift = 40; break;
            // An unknown letter leaves `end` on it, and the test for leftover text then throws;
            // ldexp does not see the -1.
            default: shift = -1;
        }
        if (shift > 0) ++end;
    }
    if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(number))
        throw usage_error(option + ": " + quote(text) +
                          " is not a size (bytes, or a number with K, M, G or T)");
    const double bytes = std::ldexp(number, shift);
    // The upper bound keeps the conversion to an integer defined. "1.5K" gives 1536, "0.5" is
    // refused, and a fraction of a byte is cut off.
    if (!(bytes >= 1 && bytes < 0x1p63))
        throw usage_error(option + ": " + quote(text) + " is not a size of at least one byte");
    return static_cast<uint64_t>(bytes);
}

uint64_t instance_bytes(const filter_module &module, int32_t rate_hz) {
    const ZUN_FILTER_SERVICES &filter = module.services();
    const uintptr_t host_driver = zun32_open_driver(rate_hz);
    void *driver = filter.open_driver(host_driver, 0, 0);
    uint64_t bytes = 0;
    if (driver) {
        // Taken after the driver is open, so that the difference is what open_sample alone adds;
        // the driver's own memory is left out. The instance, driver and host driver are then
        // closed in the reverse of the order they were opened in.
        const size_t before = zun32_alloc_stats().live_bytes;
        if (void *instance = filter.open_sample(driver, 0)) {
            bytes = zun32_alloc_stats().live_bytes - before;
            filter.close_sample(instance);
        }
        filter.close_driver(driver);
    }
    zun32_close_driver(host_driver);
    return bytes;
}

void check_memory(const filter_module &module, const std::string &input_name, int32_t rate_hz,
                  int input_channels, bool stereo, uint64_t ceiling_bytes) {
    // The stereo path feeds one instance and writes two channels whatever the input has; otherwise
    // each input channel has an instance and an output channel of its own.
    const int instances = stereo ? 1 : input_channels;
    const int output_channels = stereo ? 2 : input_channels;
    const size_t block = reverberator::block_frames;
    // Besides the file buffers, a block holds one float per input and output channel and two
    // 32-bit values per frame: mono to stereo takes 3 * 4 + 2 * 4 = 20 bytes a frame.
    const uint64_t buffers =
        input_file::buffer_bytes(input_channels, block) +
        output_file::buffer_bytes(output_channels, block) +
        uint64_t{block} * static_cast<uint64_t>(input_channels + output_channels) * sizeof(float) +
        uint64_t{block} * 2 * sizeof(int32_t);
    const uint64_t reverbs = instance_bytes(module, rate_hz) * static_cast<uint64_t>(instances);
    // Exactly the ceiling is still allowed. Where instance_bytes gave 0, the buffers alone are
    // held to it.
    if (reverbs + buffers <= ceiling_bytes) return;
    throw failure("not rendering " + quote(input_name) + ": its " + std::to_string(instances) +
                  (instances == 1 ? " reverb" : " reverbs") + " at " + std::to_string(rate_hz) +
                  " Hz (" + size_text(reverbs) + ") and its buffers (" + size_text(buffers) +
                  ") would take " + size_text(reverbs + buffers) + ", more than the " +
                  size_text(ceiling_bytes) + " --max-memory allows (raise it to render)");
}

void check_room(const output_target &target, int format, int channels, int rate_hz, uint64_t frames,
                uint64_t tail_frames) {
    // The mask removes the sample format and byte order, leaving the container to compare.
    const int container = format & SF_FORMAT_TYPEMASK;
    if (target.standard_output || target.null_device || container == SF_FORMAT_FLAC ||
        container == SF_FORMAT_OGG || container == SF_FORMAT_MPEG)
        return;
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    const uint64_t frame_bytes = bytes_per_frame(info);
    if (frame_bytes == 0) return;
    // The folder is asked rather than the file, which need not exist yet; an empty folder means
    // the current one.
    const std::string folder = folder_of(target.path);
    struct statvfs space;
    if (statvfs(folder.empty() ? "." : folder.c_str(), &space) != 0) return;
    // Root may also write into the blocks kept back for it.
    const uint64_t free_bytes =
        static_cast<uint64_t>(geteuid() == 0 ? space.f_bfree : space.f_bavail) * space.f_frsize;
    // `frames` includes the tail already; tail_frames serves the message alone. Headers are not
    // counted, hence "about" in the text.
    const uint64_t bytes = frames * frame_bytes;
    if (bytes <= free_bytes) return;
    char tail[32];
    std::snprintf(tail, sizeof tail, "%.2f", static_cast<double>(tail_frames) / rate_hz);
    cannot_write(target.given, "its audio would take about " + size_text(bytes) + " (" +
                                   describe_format(format) + ", " + std::to_string(channels) +
                                   (channels == 1 ? " channel" : " channels") + ", a tail of " +
                                   tail + " s), more than the " + size_text(free_bytes) +
                                   " free on its file system");
}
