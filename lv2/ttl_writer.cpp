// Writes the Turtle files of ombrel.lv2 from the tables the binary is built
// from: the plugin layouts and the filter's parameter table, so that the
// ports' bounds, defaults and units never drift from what the filter does.
//
//   ombrel-lv2-ttl BUNDLE_DIR BINARY_FILE_NAME
//
// writes BUNDLE_DIR/manifest.ttl, ombrel.ttl (the plugins) and presets.ttl.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "plugin/plugin_layouts.h"
#include "reverb/reverb_presets.h"

namespace {

// manifest() and preset_file() both append a preset's key to this base. The two URIs must stay
// identical, or a host that finds a preset in the manifest gets no values for it from presets.ttl.
constexpr std::string_view preset_uri_base = "urn:ombrel:preset:";
// The project's maintainer, which lilv hosts show as each plugin's author.
constexpr std::string_view maker_uri = "urn:ombrel:developers";
// A share (Reverb Mix) has a unit of the bundle's own: hosts write its value
// as "0.30 wet", and hosts that convert units show percent.
constexpr std::string_view share_unit_uri = "urn:ombrel:unit:wet-share";

// The shortest decimal that reads back as the same float, as a Turtle decimal.
std::string number(float value) {
    // Given no precision, to_chars picks the shortest text that round-trips, and it ignores the
    // locale, so the decimal mark is a point on every build machine. 32 characters hold any float
    // in this form.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    std::string s(text, end);
    // A whole value comes out bare: 100 gives "100", which Turtle would type as an integer, so it
    // becomes "100.0". Text with a point or an exponent already is left alone.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// The LV2 unit of a unit the parameter table names ("" is a share).
std::string unit_uri(std::string_view unit) {
    // Every name other than "ms" falls through to the share unit, so a new unit in the parameter
    // table needs a case here.
    return unit == "ms" ? "units:ms" : "<" + std::string(share_unit_uri) + ">";
}

// Turtle prefixes hold only within one document, so each of the three files starts with this
// block.
constexpr const char *prefixes =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

std::string manifest(const std::string &binary) {
    std::string t = prefixes;
    // The binary's name is written as a relative URI, which resolves against the manifest's own
    // place in the bundle.
    for (const plugin_layout &layout : plugin_layouts)
        t += std::string("<") + layout.lv2_uri + ">\n    a lv2:Plugin ;\n    lv2:binary <" +
             binary + "> ;\n    rdfs:seeAlso <ombrel.ttl> .\n\n";
    for (const reverb_preset &p : reverb_presets) {
        t += "<" + std::string(preset_uri_base) + p.key + ">\n    a pset:Preset ;\n";
        // One preset serves every layout, because it sets control ports only and those are the
        // same in all of them.
        for (const plugin_layout &layout : plugin_layouts)
            t += std::string("    lv2:appliesTo <") + layout.lv2_uri + "> ;\n";
        t += "    rdfs:seeAlso <presets.ttl> .\n\n";
    }
    return t;
}

// Leaves the port's bracket open: the caller appends either the separator or the end of the list.
std::string audio_port(const char *kind, uint32_t index, const char *symbol, const char *name) {
    return std::string("        a lv2:") + kind + "Port , lv2:AudioPort ;\n        lv2:index " +
           std::to_string(index) + " ;\n        lv2:symbol \"" + symbol +
           "\" ;\n        lv2:name \"" + name + "\"\n";
}

std::string plugins() {
    std::string t = prefixes;
    for (const plugin_layout &layout : plugin_layouts) {
        t += std::string("<") + layout.lv2_uri + ">\n    a lv2:Plugin , lv2:ReverbPlugin ;\n" +
             "    doap:name \"" + layout.name + "\" ;\n    lv2:project <urn:ombrel> ;\n" +
             "    doap:license <" + plugin_licence_uri + "> ;\n" +
             "    lv2:optionalFeature lv2:hardRTCapable ;\n" + "    lv2:port [\n";
        // One index runs on through controls, inputs and outputs, the order in which
        // plugin_connect() tells ports apart. With 3 controls and 2 inputs, the inputs would be 3
        // and 4 and the first output 5.
        uint32_t index = 0;
        for (uint32_t i = 0; i < plugin_control_count; ++i, ++index) {
            const reverb_parameter &p = reverb_parameters[i];
            t += "        a lv2:InputPort , lv2:ControlPort ;\n        lv2:index " +
                 std::to_string(index) + " ;\n        lv2:symbol \"" + reverb_parameters[i].symbol +
                 "\" ;\n        lv2:name \"" + p.name + "\" ;\n        lv2:default " +
                 number(p.default_value) + " ;\n        lv2:minimum " + number(p.lower) +
                 " ;\n        lv2:maximum " + number(p.upper);
            t += " ;\n        units:unit " + unit_uri(p.unit);
            if (plugin_control_logarithmic(p))
                t += " ;\n        lv2:portProperty pprops:logarithmic";
            // Always a separator, never the end, since audio ports follow the last control.
            t += "\n    ] , [\n";
        }
        for (uint32_t c = 0; c < layout.inputs; ++c, ++index)
            t += audio_port("Input", index, layout.input_symbols[c], layout.input_names[c]) +
                 "    ] , [\n";
        // The last output closes the port list: of two outputs, the first writes "] , [" and the
        // second "] .". A layout therefore needs at least one output.
        for (uint32_t c = 0; c < layout.outputs; ++c, ++index)
            t += audio_port("Output", index, layout.output_symbols[c], layout.output_names[c]) +
                 (c + 1 < layout.outputs ? "    ] , [\n" : "    ] .\n\n");
    }
    t += "<urn:ombrel>\n    a doap:Project ;\n    doap:name \"Ombrel\" ;\n    doap:maintainer <" +
         std::string(maker_uri) + "> .\n\n";
    t += "<" + std::string(maker_uri) + ">\n    a foaf:Person ;\n    foaf:name \"" + plugin_maker +
         "\" .\n\n";
    // The factor turns a share into percent: 0.30 becomes 30.
    t += "<" + std::string(share_unit_uri) +
         ">\n    a units:Unit ;\n    rdfs:label \"share of reverberated sound\" ;\n"
         "    units:symbol \"wet\" ;\n    units:render \"%.2f wet\" ;\n"
         "    units:conversion [\n        units:factor 100 ;\n        units:to units:pc\n    ] .\n";
    return t;
}

std::string preset_file() {
    std::string t = prefixes;
    for (const reverb_preset &p : reverb_presets) {
        t += "<" + std::string(preset_uri_base) + p.key + ">\n    a pset:Preset ;\n" +
             "    rdfs:label \"" + p.label + "\" ;\n    lv2:port [\n";
        // Ports are matched by symbol, so these must equal the symbols plugins() writes; p.values
        // follows the order of the parameter table.
        for (uint32_t i = 0; i < plugin_control_count; ++i)
            t += std::string("        lv2:symbol \"") + reverb_parameters[i].symbol +
                 "\" ;\n        pset:value " + number(p.values[i]) +
                 (i + 1 < plugin_control_count ? "\n    ] , [\n" : "\n    ] .\n\n");
    }
    return t;
}

bool write(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a late failure such as a full disk shows in the test below.
    out.close();
    if (out) return true;
    std::fprintf(stderr, "ombrel-lv2-ttl: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ombrel-lv2-ttl BUNDLE_DIR BINARY_FILE_NAME\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    // The first failure stops the rest, and files written before it stay in place. The directory
    // must exist already, since opening a stream does not create it.
    const bool ok = write(dir + "manifest.ttl", manifest(argv[2])) &&
                    write(dir + "ombrel.ttl", plugins()) &&
                    write(dir + "presets.ttl", preset_file());
    return ok ? 0 : 1;
}
