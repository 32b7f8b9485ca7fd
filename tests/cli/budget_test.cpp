// What a render will take, weighed before it starts: the memory of its
// reverbs and buffers against --max-memory, its output with the tail against
// the free space, and the 4 GiB an AIFF can state, at the real bound.
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

// A small file system of its own for a test, unmounted at the end; none
// when this process may not mount one.
class scratch_mount {
   public:
    scratch_mount(const fs::path &where, const std::string &size) : where_(where) {
        fs::create_directory(where);
        mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~scratch_mount() {
        if (mounted_) umount(where_.c_str());
    }
    scratch_mount(const scratch_mount &) = delete;
    scratch_mount &operator=(const scratch_mount &) = delete;

    bool mounted() const { return mounted_; }

   private:
    fs::path where_;
    bool mounted_ = false;
};

TEST_F(cli_program, ARenderThatCannotFitIsRefusedBeforeItStarts) {
    // 64 and 1024 channels of 100 frames at 1 MHz: a header of a few hundred
    // KB that asks for an instance per channel sized for that rate.
    for (const int channels : {64, 1024}) {
        write_audio(path("wide" + std::to_string(channels) + ".wav"),
                    SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, 1000000,
                    test_signal(100, channels, 0.5f, 30));
    }
    const run_result wide = run({"render", "wide1024.wav", "out.wav"}, dir);
    EXPECT_EQ(wide.status, 1);
    EXPECT_TRUE(wide.err.starts_with(
        "ombrel: not rendering 'wide1024.wav': its 1024 reverbs at 1000000 Hz (1.6 GiB) and its "
        "buffers ("))
        << wide.err;
    EXPECT_TRUE(
        wide.err.ends_with(", more than the 1 GiB --max-memory allows (raise it to render)\n"))
        << wide.err;
    // --max-memory moves the ceiling, down and up.
    const run_result lowered =
        run({"render", "wide64.wav", "out.wav", "--tail", "0", "--max-memory", "100M"}, dir);
    EXPECT_EQ(lowered.status, 1);
    EXPECT_NE(lowered.err.find("more than the 100 MiB --max-memory allows"), std::string::npos)
        << lowered.err;
    EXPECT_EQ(listing(), (std::vector<std::string>{"wide1024.wav", "wide64.wav"}));
    const run_result raised =
        run({"render", "wide64.wav", "out.wav", "--tail", "0", "--max-memory", "0.25G", "-q"}, dir);
    EXPECT_EQ(raised.status, 0) << raised.err;
    EXPECT_EQ(read_audio(path("out.wav")).channels, 64);
    const run_result not_a_size =
        run({"render", "wide64.wav", "out.wav", "--max-memory", "lots"}, dir);
    EXPECT_EQ(not_a_size.status, 2);
    EXPECT_EQ(not_a_size.err,
              "ombrel: --max-memory: 'lots' is not a size (bytes, or a number with K, M, G or T) "
              "(see ombrel render --help)\n");

    // An output that its file system cannot hold, with its tail: 10 s of
    // 16-bit stereo, or half a second and the tail of Reverb Time 8000 ms,
    // into 1 MiB. A short tail fits.
    const scratch_mount small(dir / "small", "1m");
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
    write_audio(path("ten.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                test_signal(480000, 2, 0.5f, 31));
    write_audio(path("half.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                test_signal(24000, 2, 0.5f, 32));
    struct test_case {
        std::vector<std::string> args;
        std::string message;
    };
    const test_case cases[] = {
        {{"ten.wav", "small/out.wav", "--tail", "0"},
         "its audio would take about 1.8 MiB (WAV 16-bit, 2 channels, a tail of 0.00 s), more "
         "than the "},
        {{"half.wav", "small/out.wav", "--time", "8000"},
         "its audio would take about 2.5 MiB (WAV 16-bit, 2 channels, a tail of 12.90 s), more "
         "than the "},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result result = run(args, dir);
        EXPECT_EQ(result.status, 1);
        // The free space, less what the file system keeps for itself.
        EXPECT_TRUE(result.err.starts_with("ombrel: cannot write 'small/out.wav': " + c.message))
            << result.err;
        EXPECT_TRUE(result.err.ends_with(" free on its file system\n")) << result.err;
        EXPECT_EQ(listing(dir / "small"), std::vector<std::string>{});
    }
    const run_result fits =
        run({"render", "half.wav", "small/out.wav", "--time", "500", "-q"}, dir);
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(listing(dir / "small"), std::vector<std::string>{"out.wav"});
}

// An 8-bit mono CAF at 8000 Hz of `frames` frames, sparse: libsndfile seeks
// to its last frame and writes it, leaving the rest a hole of zeros that
// takes no room.
void write_sparse_caf(const std::string &path, uint64_t frames) {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_S8;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_seek(file, static_cast<sf_count_t>(frames - 1), SEEK_SET),
              static_cast<sf_count_t>(frames - 1));
    const short last = 0;
    ASSERT_EQ(sf_write_short(file, &last, 1), 1);
    sf_close(file);
}

// The real bound, 4 GiB less 1 MiB of audio (room kept for the header and
// the chunks beside it): an 8-bit mono AIFF of exactly that many frames is
// begun (its write then fails at a 1 MiB file-size limit, the test's way to
// stop it), one frame more is refused before anything is written.
TEST_F(cli_program, AnAiffOfExactlyFourGibLessTheRoomForItsHeaderIsWrittenAndOneFrameMoreIsNot) {
    const scratch_mount big(dir / "big", "8g");
    if (!big.mounted()) GTEST_SKIP() << "no tmpfs could be mounted for 4 GiB of sparse input";
    const uint64_t bound = (uint64_t{1} << 32) - (uint64_t{1} << 20);
    struct test_case {
        uint64_t frames;
        std::string message;
    };
    const test_case cases[] = {
        {bound, "ombrel: cannot write 'big/out.aiff': file too large\n"},
        {bound + 1,
         "ombrel: cannot write 'big/out.aiff': its 4293918721 bytes of audio pass the "
         "4 GiB an AIFF file can state; use .w64, .rf64 or .caf\n"},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.frames);
        write_sparse_caf(path("big/in.caf"), c.frames);
        const run_result result = run({"render", "big/in.caf", "big/out.aiff", "--tail", "0", "-q"},
                                      dir, file_limit(rlim_t{1} << 20));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(listing(dir / "big"), std::vector<std::string>{"in.caf"});
    }
}

}  // namespace
}  // namespace cli_test
