// --json on every path: one document of cli/ombrel-json.schema.json for
// every run that asks for it, whether it renders, fails or cannot start,
// checked with python3-jsonschema.
#include <fstream>

#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

// Checks each case's document against the schema and its own condition.
constexpr const char *validator = R"(
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
kinds = {name: {"$ref": "#/$defs/" + name, "$defs": schema["$defs"]}
         for name in ("render_written", "batch", "impulse", "info", "error_document")}
failed = 0
for case in json.load(open(sys.argv[2])):
    try:
        d = json.loads(open(case["document"]).read())
        validator.validate(d)
        jsonschema.validate(d, kinds[case["kind"]], cls=jsonschema.Draft202012Validator)
        if case["kind"] == "error_document":
            assert d["error"]["status"] == case["status"], d
            line = "ombrel: " + d["error"]["message"] + "\n"
            assert open(case["messages"]).read().startswith(line), "the same line on stderr"
        assert eval(case["check"]), case["check"]
    except Exception as error:
        failed += 1
        print(case["name"] + ": " + repr(error))
sys.exit(1 if failed else 0)
)";

// Runs the program once per table row and saves its document and standard error to files. A
// manifest then lists these for a single Python process that checks them together at the end. Exit
// statuses and the choice of stream are checked here, the documents' contents there, so a bad
// document shows up in the last expectation under its case's name.
TEST_F(cli_program, EveryRunWithJsonPrintsOneDocumentThatTheSchemaHolds) {
    // The cases depend on these figures: with --mix 0 and --tail 0 the document must state 3000
    // frames, and the 16-bit format is what the first case expects back as 'WAV 16-bit'.
    write_audio(path("in16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000,
                test_signal(3000, 1, 0.5f, 40));
    // The second input of the batch: it must fail while in16.wav succeeds, which gives [True,
    // False] in that case's check.
    std::ofstream(path("text.wav")) << "not audio\n";
    // The batch cases write here. The folder "nowhere" is deliberately not created, as one batch
    // and the info case need it absent.
    fs::create_directory(dir / "out");
    const std::string missing_module = path("nowhere/ombrel.so");
    struct test_case {
        const char *name;
        std::vector<std::string> args;
        // For an error_document this is also compared with the status inside the document. The
        // batch with a failing input exits with 1 but still prints a batch document, so there only
        // the exit status is checked.
        int status;
        bool on_stderr;  // the audio goes to standard output
        // One of the names the validator looks up in the schema's $defs; another name raises
        // KeyError there and counts as a failed case.
        const char *kind;
        const char *check;  // a Python condition on the document d
    };
    // The first four rows pin down `dithered`: true for a 16-bit output at mix 0.5, false with -D,
    // with --float, and at mix 0 without a tail. Rows may reuse an output name such as a.wav,
    // since no check reads the audio back.
    const test_case cases[] = {
        {"render, dithered",
         {"render", "in16.wav", "a.wav", "--mix", "0.5", "--tail", "0.1", "--json"},
         0,
         false,
         "render_written",
         "d['dithered'] is True and d['format'] == 'WAV 16-bit' and d['output'] == 'a.wav'"},
        {"render, -D",
         {"render", "in16.wav", "a.wav", "--mix", "0.5", "--tail", "0.1", "-D", "--json"},
         0,
         false,
         "render_written",
         "d['dithered'] is False"},
        {"render, float",
         {"render", "in16.wav", "a.wav", "--tail", "0.1", "--float", "--json"},
         0,
         false,
         "render_written",
         "d['dithered'] is False and d['format'] == 'WAV float'"},
        {"render, mix 0",
         {"render", "in16.wav", "a.wav", "--mix", "0", "--tail", "0", "--json"},
         0,
         false,
         "render_written",
         "d['dithered'] is False and d['frames'] == 3000"},
        {"render to standard output",
         {"render", "in16.wav", "-", "-t", "wav", "--tail", "0", "--json", "-q"},
         0,
         true,
         "render_written",
         "d['output'] == '-' and d['dithered'] is True"},
        {"render failing",
         {"render", "absent.wav", "a.wav", "--json"},
         1,
         false,
         "error_document",
         "d['command'] == 'render' and d['error']['message'].startswith('cannot read')"},
        {"render to standard output failing",
         {"render", "absent.wav", "-", "-t", "wav", "--json"},
         1,
         true,
         "error_document",
         "d['command'] == 'render'"},
        {"render, a value out of range",
         {"render", "in16.wav", "a.wav", "--time", "10000", "--json"},
         2,
         false,
         "error_document",
         "'--time: 10000 is outside' in d['error']['message']"},
        {"render, an option without its value",
         {"render", "in16.wav", "a.wav", "--json", "--time"},
         2,
         false,
         "error_document",
         "d['error']['message'] == 'render: --time needs a value (see ombrel render --help)'"},
        {"render without files",
         {"render", "--json"},
         2,
         false,
         "error_document",
         "d['error']['message'].startswith('render: INPUT and OUTPUT are missing')"},
        {"no command", {"--json"}, 2, false, "error_document", "d['command'] is None"},
        {"a batch with a failing input",
         {"render", "in16.wav", "text.wav", "-o", "out", "--tail", "0", "--json", "-q"},
         1,
         false,
         "batch",
         "[r['error'] is None for r in d] == [True, False] and d[0]['output'] == 'out/in16.wav'"},
        {"a batch refused",
         {"render", "in16.wav", "./in16.wav", "-o", "out", "--json"},
         1,
         false,
         "error_document",
         "d['error']['message'].startswith('nothing rendered: ')"},
        {"a batch into no folder",
         {"render", "in16.wav", "-o", "nowhere", "--json"},
         1,
         false,
         "error_document",
         "d['command'] == 'render'"},
        {"impulse with a plot",
         {"impulse", "ir.wav", "--rate", "16000", "--time", "300", "--plot", "ir.svg", "--json",
          "-q"},
         0,
         false,
         "impulse",
         "d['plot'] == 'ir.svg' and d['rate_hz'] == 16000"},
        {"impulse to standard output",
         {"impulse", "-", "-t", "wav", "--rate", "8000", "--time", "200", "--json", "-q"},
         0,
         true,
         "impulse",
         "d['output'] == '-'"},
        {"impulse failing",
         {"impulse", "ir.wav", "--mix", "0", "--plot", "p.png", "--json"},
         1,
         false,
         "error_document",
         "d['command'] == 'impulse' and 'nothing to plot' in d['error']['message']"},
        {"impulse, a rate out of range",
         {"impulse", "ir.wav", "--rate", "0", "--json"},
         2,
         false,
         "error_document",
         "d['command'] == 'impulse'"},
        {"info", {"info", "--json"}, 0, false, "info", "len(d['presets']) == 4"},
        {"info failing",
         {"info", "--json", "--filter", missing_module},
         1,
         false,
         "error_document",
         "d['command'] == 'info' and 'no such file' in d['error']['message']"},
        {"demo, which has no JSON",
         {"demo", "sounds", "--json"},
         2,
         false,
         "error_document",
         "d['command'] == 'demo'"},
    };
    std::string manifest = "[";
    for (size_t i = 0; i < std::size(cases); ++i) {
        const test_case &c = cases[i];
        SCOPED_TRACE(c.name);
        const run_result result = run(c.args, dir);
        // Expectations rather than assertions, so that one wrong case doesn't keep the later ones
        // from running and reaching the manifest.
        EXPECT_EQ(result.status, c.status) << result.err;
        // The document alone on its stream; on standard error, after the
        // message of a failure.
        std::string document = c.on_stderr ? result.err : result.out;
        // Drops the message line in front of the document. Without a newline, find gives npos,
        // npos + 1 wraps to 0 and nothing is erased, so the validator then fails on the text it
        // can't parse.
        if (c.on_stderr && c.status != 0) document.erase(0, document.find('\n') + 1);
        // Some of these cases run without -q, so --json by itself has to keep standard error
        // silent.
        if (c.status == 0 && !c.on_stderr) {
            EXPECT_EQ(result.err, "");
        }
        // A successful run must have put bytes on standard output, and a failed one none at all,
        // not even the start of an audio file.
        if (c.on_stderr) {
            EXPECT_EQ(result.out.empty(), c.status != 0) << "audio, or nothing";
        }
        // Numbered, as case names hold spaces and commas: the first case gives case-0.json and
        // case-0.err.
        const std::string name = "case-" + std::to_string(i);
        std::ofstream(path(name + ".json")) << document;
        // Standard error is kept whole, even where the document was cut out of it, because the
        // validator compares its beginning with the error message in the document.
        std::ofstream(path(name + ".err")) << result.err;
        // The strings go in unescaped, so names, paths and checks must hold no double quote or
        // backslash; that is why the Python conditions use single quotes. A malformed manifest
        // fails the whole check, as it is parsed outside the validator's try block.
        manifest += std::string(i ? ", " : "") + "{\"name\": \"" + c.name + "\", \"document\": \"" +
                    path(name + ".json") + "\", \"messages\": \"" + path(name + ".err") +
                    "\", \"kind\": \"" + c.kind + "\", \"status\": " + std::to_string(c.status) +
                    ", \"check\": \"" + c.check + "\"}";
    }
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Python opens it.
    std::ofstream(path("cases.json")) << manifest << "]";
    // With -c, Python's sys.argv[0] is "-c", which makes the schema argv[1] and the manifest
    // argv[2].
    const run_result checked =
        run({"-c", validator, OMBREL_JSON_SCHEMA, path("cases.json")}, dir, python());
    // Failed cases are listed by name on standard output, while an uncaught exception, such as an
    // unreadable schema, leaves its traceback on standard error; both are shown.
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

}  // namespace
}  // namespace cli_test
