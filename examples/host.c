/* A complete host of the Ombrel filter, built on the host library stand-in
 * (libzun32). It loads the filter module, finds its services by name, opens
 * a driver at the audio's rate and one reverb instance per channel, sets the
 * three parameters, and reverberates interleaved 32-bit float frames (in the
 * machine's byte order) from standard input to standard output, block by
 * block, as many frames out as came in:
 *
 *   host MODULE RATE CHANNELS TIME_MS PREDELAY_MS MIX < in.f32 > out.f32
 *
 * The samples it writes are those of
 *   ombrel render in.wav out.wav --float --tail 0 \
 *       --time TIME_MS --predelay PREDELAY_MS --mix MIX
 * for the same frames in a float WAV file, to the bit.
 *
 * Build and run against the installed -dev package:
 *   cc -std=c99 -o host host.c $(pkg-config --cflags --libs ombrel-zun32)
 *   ./host "$(pkg-config --variable=module ombrel-zun32)" 48000 2 1500 20 0.4 \
 *       < in.f32 > out.f32
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zun32/zun32.h>

/* Frames per processing call; any size gives the same samples. */
#define BLOCK_FRAMES 4096
#define MOST_CHANNELS 8

static int fail(const char *what, const char *why) {
    fprintf(stderr, "host: %s: %s\n", what, why ? why : "unknown error");
    return 1;
}

/* A number from the command line, or -1 when it is none. */
static int parse_number(const char *text, double *value) {
    char *end = NULL;
    errno = 0;
    *value = strtod(text, &end);
    return (end == text || *end != '\0' || errno != 0) ? -1 : 0;
}

/* Sets a parameter on every instance through its preference entry, found by
 * name. Returns -1 when the module has no such entry. */
static int set_parameter(const ZUN_PROVIDER *provider, const ZUN_FILTER_SERVICES *filter,
                         void *const *instances, int channels, const char *name, float value) {
    int32_t token;
    if (zun32_find_token(provider->handle, name, ENTRY_PREFERENCE, &token) != 0) return -1;
    for (int c = 0; c < channels; c++) filter->set_sample_preference(instances[c], token, &value);
    return 0;
}

/* One block of one channel: clears the accumulation buffer (the filter adds
 * into it), then calls the filter until the cursor reaches the end or stops
 * moving, since a call may render less than it was given room for. Returns
 * the values added. */
static size_t process_block(const ZUN_FILTER_SERVICES *filter, void *instance, ZUN_SAMPLE *sample,
                            int32_t *accum, size_t values) {
    memset(accum, 0, values * sizeof *accum);
    void *cursor = accum;
    void *const end = accum + values;
    while (cursor != end) {
        void *const before = cursor;
        filter->sample_process(instance, (uintptr_t)sample, 0, 0, &cursor, end, 0, 0, 0, 0, 0, 0,
                               zun32_mixer_record(), 0);
        if (cursor == before) break; /* the sample has nothing left */
    }
    return (size_t)((int32_t *)cursor - accum);
}

int main(int argc, char **argv) {
    double rate, channel_count, time_ms, predelay_ms, mix;
    if (argc != 7 || parse_number(argv[2], &rate) || parse_number(argv[3], &channel_count) ||
        parse_number(argv[4], &time_ms) || parse_number(argv[5], &predelay_ms) ||
        parse_number(argv[6], &mix) || rate < 1 || rate > 1e6 || channel_count < 1 ||
        channel_count > MOST_CHANNELS) {
        fprintf(stderr, "usage: host MODULE RATE CHANNELS TIME_MS PREDELAY_MS MIX < in > out\n");
        return 2;
    }
    const int channels = (int)channel_count;

    ZUN_PROVIDER provider;
    ZUN_FILTER_SERVICES filter;
    if (zun32_load_provider(argv[1], &provider) != 0) return fail("load", zun32_load_error());
    if (zun32_find_filter_services(provider.handle, &filter) != 0) {
        zun32_unload_provider(&provider);
        return fail("services", zun32_load_error());
    }
    filter.startup(); /* optional: 0, or 2 when already started */

    /* The host's driver answers its rate to the filter's driver record. */
    const uintptr_t host_driver = zun32_open_driver((int32_t)rate);
    void *driver = filter.open_driver(host_driver, 0, 0);
    void *instances[MOST_CHANNELS] = {NULL};
    int status = 0;
    if (!driver) status = fail("open_driver", filter.error());
    for (int c = 0; status == 0 && c < channels; c++) {
        instances[c] = filter.open_sample(driver, (uintptr_t)c);
        if (!instances[c]) status = fail("open_sample", filter.error());
    }
    if (status == 0 &&
        (set_parameter(&provider, &filter, instances, channels, "Reverb Time", (float)time_ms) ||
         set_parameter(&provider, &filter, instances, channels, "Reverb PreDelay",
                       (float)predelay_ms) ||
         set_parameter(&provider, &filter, instances, channels, "Reverb Mix", (float)mix)))
        status = fail("parameters", "a preference entry is missing");

    static float input[BLOCK_FRAMES * MOST_CHANNELS], output[BLOCK_FRAMES * MOST_CHANNELS];
    static float channel[BLOCK_FRAMES];
    static int32_t accum[BLOCK_FRAMES];
    while (status == 0) {
        const size_t frames = fread(input, sizeof(float) * (size_t)channels, BLOCK_FRAMES, stdin);
        if (frames == 0) break;
        for (int c = 0; c < channels && status == 0; c++) {
            for (size_t i = 0; i < frames; i++)
                channel[i] = input[i * (size_t)channels + (size_t)c];
            /* The sample record the host mixer renders: one channel of
             * floats, from its first frame, at unity volume. */
            ZUN_SAMPLE sample = {ZUN_FORMAT_FLOAT32, 1, channel, frames, 0, 1.0f};
            if (process_block(&filter, instances[c], &sample, accum, frames) != frames)
                status = fail("sample_process", "fewer values than frames");
            /* The values back to floats, into this channel of the output. */
            zun32_value_shares(accum, 1, output + c, (size_t)channels, frames);
        }
        if (status == 0 &&
            fwrite(output, sizeof(float) * (size_t)channels, frames, stdout) != frames)
            status = fail("write", strerror(errno));
    }
    if (status == 0 && ferror(stdin)) status = fail("read", strerror(errno));

    /* Every instance before its driver. */
    for (int c = 0; c < channels; c++) filter.close_sample(instances[c]);
    filter.close_driver(driver);
    zun32_close_driver(host_driver);
    filter.shutdown();
    zun32_unload_provider(&provider);
    if (status == 0 && fflush(stdout) != 0) status = fail("write", strerror(errno));
    return status;
}
