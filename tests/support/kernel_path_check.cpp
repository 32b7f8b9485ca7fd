// kernel_path_check NAME: prints why a test of the named block kernel is
// skipped on this processor, or nothing when the processor runs it.
#include <cstdio>

#include "tests/support/kernel_path.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kernel_path_check generic|avx2|avx512\n");
        return 2;
    }
    if (const char *missing = test_support::kernel_path_missing(argv[1]))
        std::printf("kernel path %s skipped: this processor lacks %s\n", argv[1], missing);
    return 0;
}
