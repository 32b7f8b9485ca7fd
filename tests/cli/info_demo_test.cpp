// ombrel info and ombrel demo.
#include <cmath>
#include <fstream>

#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

// The text is checked by a few phrases and the JSON by a real parser, so a broken quote or comma
// fails even where the words are right.
TEST_F(cli_program, InfoListsTheProviderAndBothInterfacesAndItsJsonParses) {
    const run_result text = run({"info"}, dir);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("provider  Ombrel Filter, version 256"), std::string::npos);
    EXPECT_NE(text.out.find("interface \"ZUN pipeline filter\", 11 entries"), std::string::npos);
    EXPECT_NE(text.out.find("interface \"Pipeline filter sample services\", 11 entries"),
              std::string::npos);

    const run_result json = run({"info", "--json"}, dir);
    ASSERT_EQ(json.status, 0) << json.err;
    std::ofstream(path("info.json")) << json.out;
    // Entries are counted in the lists, before the dictionary merges both interfaces and would
    // fold equal keys into one. A function has no token, so it must be null rather than left out.
    // The defaults and limits are compared exactly, which needs 0.3 and 0.01 printed as short
    // decimals.
    const char *check =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "assert d['provider'] == {'name': 'Ombrel Filter', 'version': 256}, d['provider']\n"
        "assert [i['name'] for i in d['interfaces']] == "
        "['ZUN pipeline filter', 'Pipeline filter sample services']\n"
        "assert [len(i['entries']) for i in d['interfaces']] == [11, 11]\n"
        "e = {(x['type'], x['name']): x for i in d['interfaces'] for x in i['entries']}\n"
        "assert e[('attribute', 'Name')]['token'] == -100 and e[('attribute', 'Name')]['subtype'] "
        "== 7\n"
        "assert e[('preference', 'Reverb Mix')]['token'] == 2\n"
        "assert e[('function', 'FLTSMP_sample_process')]['token'] is None\n"
        "p = [(x['name'], x['default'], x['min'], x['max']) for x in d['parameters']]\n"
        "assert p == [('Reverb Time', 3000, 0.01, 8000), ('Reverb PreDelay', 0, 0, 250), "
        "('Reverb Mix', 0.3, 0, 1)], p\n";
    const run_result parsed = run({"-c", check, path("info.json")}, dir, python());
    EXPECT_EQ(parsed.status, 0) << parsed.err << json.out;
}

TEST_F(cli_program, DemoWritesTheDryAndTheWetFileSideBySide) {
    // The test makes no 'sounds' folder, so the command has to create it.
    const run_result result = run({"demo", "sounds"}, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("dry: sounds/ombrel-demo-dry.wav"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("wet: sounds/ombrel-demo-wet.wav"), std::string::npos) << result.out;

    const audio_clip dry = read_audio(path("sounds/ombrel-demo-dry.wav"));
    const audio_clip wet = read_audio(path("sounds/ombrel-demo-wet.wav"));
    EXPECT_EQ(dry.channels, 1);
    EXPECT_EQ(dry.rate, 48000);
    // Four seconds, 192000 frames. The loop below indexes the dry samples up to this length, so a
    // shorter file must stop the test.
    ASSERT_EQ(dry.frame_count(), 4u * 48000);
    EXPECT_EQ(wet.channels, 2);
    // Hits with silence between them: the last half second of the dry file is
    // silent, while the reverberation still rings there.
    double dry_end = 0, wet_end = 0;
    // Frames 168000 to 191999. The wet file interleaves two channels, so 2 * f picks the first one
    // of the same moment.
    for (size_t f = 3 * 48000 + 24000; f < 4 * 48000; ++f) {
        dry_end += std::fabs(dry.frames[f]);
        wet_end += std::fabs(wet.frames[2 * f]);
    }
    // A sum of absolute values is exactly 0 only if each sample is.
    EXPECT_EQ(dry_end, 0.0);
    EXPECT_GT(wet_end, 1.0);
    // The default tail: the stereo path's values until they have been 0 for 0.1 s.
    const std::vector<float> full =
        direct().render(dry.frames, 1, 48000, {3000, 0, 0.3f}, frames_for(30, 48000), true);
    // The length is settled first, because the comparison below copies as many values from the
    // reference as the wet file has and must not run past its end.
    ASSERT_EQ(wet.frame_count(), expected_length(full, 2, dry.frame_count(), 0, 48000,
                                                 [](float value) { return value != 0.0f; }));
    EXPECT_EQ(count_mismatches(wet.frames,
                               std::vector<float>(full.begin(), full.begin() + wet.frames.size())),
              0u);
}

}  // namespace
}  // namespace cli_test
