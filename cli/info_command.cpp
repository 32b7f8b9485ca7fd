// ombrel info: the provider, its interfaces' entries and the parameters.
#include <bit>
#include <optional>

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "engine/errors.h"
#include "reverb/reverb_parameters.h"

namespace {

const char *entry_type_name(uint32_t type) {
    switch (type) {
        case ENTRY_FUNCTION: return "function";
        case ENTRY_ATTRIBUTE: return "attribute";
        case ENTRY_PREFERENCE: return "preference";
        default: return "unknown";
    }
}

// A subtype not known here still gets a printable name; gather_info() reports the number beside
// it.
const char *subtype_name(uint32_t subtype) {
    switch (subtype) {
        case 0: return "none";
        case SUBTYPE_INTEGER: return "integer";
        case SUBTYPE_FLOAT: return "float";
        case SUBTYPE_TEXT_ADDRESS: return "text address";
        default: return "unknown";
    }
}

// The token of an attribute or preference entry as the 32-bit value it is.
int32_t entry_token(const INTERFACE_ENTRY &entry) {
    // Keeps the low 32 bits as a signed value: 0xFFFFFFFF becomes -1.
    return static_cast<int32_t>(static_cast<intptr_t>(entry.token_or_function));
}

// Throws instead of returning null, so callers use the result unchecked. The reference points into
// the module's own table and must not outlive the module.
const INTERFACE_ENTRY &provider_attribute(const filter_module &module, const char *name) {
    const INTERFACE_ENTRY *entry =
        zun32_find_entry(module.provider(), ZUN_FILTER_INTERFACE, name, ENTRY_ATTRIBUTE);
    if (!entry)
        throw failure("filter module " + quote(module.path()) + " has no attribute \"" + name +
                      "\"");
    return *entry;
}

info_report gather_info(const filter_module &module) {
    const ZUN_FILTER_SERVICES &filter = module.services();
    info_report report;
    report.module = module.path();
    // The attribute's value is an address carried as an integer; a null one is reported as an
    // empty name.
    const char *name = reinterpret_cast<const char *>(
        filter.query_attribute(entry_token(provider_attribute(module, "Name"))));
    report.provider_name = name ? name : "";
    report.provider_version =
        filter.query_attribute(entry_token(provider_attribute(module, "Version")));

    for (const char *interface_name : {ZUN_FILTER_INTERFACE, ZUN_SAMPLE_INTERFACE}) {
        interface_report listed{interface_name, {}};
        const ZUN_INTERFACE *found = zun32_find_interface(module.provider(), interface_name);
        // An interface the module lacks skips the loop and is still listed, with no entries.
        for (int32_t e = 0; found && e < found->entry_count; ++e) {
            const INTERFACE_ENTRY &entry = found->entries[e];
            std::optional<int32_t> token;
            // A function entry holds an address in this field, not a token, so its token stays
            // empty.
            if (entry.entry_type != ENTRY_FUNCTION) token = entry_token(entry);
            listed.entries.push_back({entry_type_name(entry.entry_type), entry.entry_name, token,
                                      entry.subtype, subtype_name(entry.subtype)});
        }
        report.interfaces.push_back(listed);
    }

    // Defaults as the filter gives them: a fresh instance's attributes.
    const uintptr_t host_driver = zun32_open_driver(48000);
    void *driver = filter.open_driver(host_driver, 0, 0);
    void *instance = driver ? filter.open_sample(driver, 0) : nullptr;
    for (const reverb_parameter &parameter : reverb_parameters) {
        // The attribute comes back as the bits of a float: 0x3F800000 is 1.0. Without an instance
        // the filler bits make a NaN, which no caller sees because the function throws below.
        const uint32_t bits =
            instance
                ? filter.sample_attribute(instance, module.token(parameter.name, ENTRY_ATTRIBUTE))
                : 0xFFFFFFFFu;
        report.parameters.push_back({parameter.name, parameter.token, parameter.unit,
                                     std::bit_cast<float>(bits), parameter.lower, parameter.upper});
    }
    // Closed in the reverse order of opening, the instance before its driver and the host's driver
    // last. The check for a failed open waits until after this, so that throwing does not leave a
    // driver open.
    if (instance) filter.close_sample(instance);
    if (driver) filter.close_driver(driver);
    zun32_close_driver(host_driver);
    if (!instance) throw failure("the filter cannot open a reverb at 48000 Hz");
    return report;
}

}  // namespace

void run_info(const common_options &common, bool json) {
    // The module stays loaded until the report is printed. Since gathering finishes before
    // printing starts, a failure there leaves no partial listing.
    const filter_module module(module_path(common));
    const info_report report = gather_info(module);
    if (json)
        print_info_json(report);
    else
        print_info_text(report);
}
