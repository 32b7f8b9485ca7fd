// An input's linear samples read by libsndfile as raw data, whatever length
// its header states: a part of its file seen through virtual I/O.
#ifndef OMBREL_CLI_RAW_SAMPLES_H
#define OMBREL_CLI_RAW_SAMPLES_H

#include <sndfile.h>

// The raw format of the samples of `file`, opened as `info`: the same coding
// and byte order, no header.
SF_INFO raw_format(SNDFILE *file, const SF_INFO &info);

// The bytes of a regular file from `start`, `length` of them, as libsndfile
// reads them through virtual I/O; the view outlives the handle it opens.
class file_view {
   public:
    file_view(int fd, sf_count_t start, sf_count_t length)
        : fd_(fd), start_(start), length_(length) {}
    file_view(const file_view &) = delete;
    file_view &operator=(const file_view &) = delete;

    // The view as raw samples of `raw`; null when libsndfile cannot open it.
    SNDFILE *open(SF_INFO &raw);

   private:
    static sf_count_t length(void *view);
    static sf_count_t seek(sf_count_t offset, int whence, void *view);
    static sf_count_t read(void *to, sf_count_t count, void *view);
    static sf_count_t write(const void *from, sf_count_t count, void *view);
    static sf_count_t tell(void *view);

    int fd_;
    sf_count_t start_;
    sf_count_t length_;
    sf_count_t position_ = 0;
};

#endif
