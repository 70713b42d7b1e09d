// Fuzzes a later start's hand-over as the running instance receives it: the method's arguments
// arrive as GVariant data of the signature the interface declares, which the bus does not
// check beyond the signature. The data is loaded as untrusted, read the way the method handler
// reads it (argv and the working directory, then the size limit), and a list within the limit
// goes to the deep-link intake, as the application's handler of forwarded starts does.
//
// Checked: the declared signature is "(as)" and "(s)"; every string read is valid UTF-8; the
// arguments written again as the sending start writes them give the same value as the data
// (in normal form); the intake announces a link exactly when it takes one from the list.
#include <gio/gio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/base/text.h"
#include "vorda/deep_link/intake.h"
#include "vorda/single_instance/single_instance.h"

using namespace vorda;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The method's input signature, read from the interface the running instance exports.
const GVariantType* method_type() {
    static const std::string signature = [] {
        GDBusNodeInfo* node =
            g_dbus_node_info_new_for_xml(std::string(single_instance::kIntrospectionXml).c_str(), nullptr);
        if (!node || !node->interfaces || !node->interfaces[0] || !node->interfaces[0]->methods ||
            !node->interfaces[0]->methods[0])
            fail("the introspection data does not describe the method");
        const GDBusMethodInfo* method = node->interfaces[0]->methods[0];
        std::string text = "(";
        for (GDBusArgInfo** arg = method->in_args; arg && *arg; ++arg) text += (*arg)->signature;
        text += ")";
        g_dbus_node_info_unref(node);
        if (text != "(ass)") fail("the method takes other arguments than a list and a directory");
        return text;
    }();
    return G_VARIANT_TYPE(signature.c_str());
}

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    GBytes* bytes = g_bytes_new(data, size);
    const VariantPtr parameters(g_variant_ref_sink(g_variant_new_from_bytes(method_type(), bytes, FALSE)));
    g_bytes_unref(bytes);

    // As the method handler reads its parameters.
    const gchar** raw_strv = nullptr;
    const gchar* cwd = nullptr;
    g_variant_get(parameters.get(), "(^a&s&s)", &raw_strv, &cwd);
    std::vector<std::string> argv;
    size_t total = std::char_traits<char>::length(cwd);
    for (const gchar** item = raw_strv; item && *item; ++item) {
        argv.emplace_back(*item);
        total += argv.back().size() + 1;
    }
    g_free(raw_strv);
    if (total > single_instance::kMaxForwardedBytes) return 0;  // refused with an error reply

    const std::string directory(cwd);
    for (const auto& arg : argv)
        if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) fail("an argument is not UTF-8");
    if (!g_utf8_validate(directory.data(), static_cast<gssize>(directory.size()), nullptr))
        fail("the directory is not UTF-8");

    // The sending start writes lossy UTF-8 of its arguments: written again, they are the data.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& arg : argv) {
        if (base::lossy_utf8(arg) != arg) fail("valid text changes when made valid");
        g_variant_builder_add(&builder, "s", arg.c_str());
    }
    const VariantPtr written(
        g_variant_ref_sink(g_variant_new("(as@s)", &builder, g_variant_new_string(directory.c_str()))));
    const VariantPtr normal(g_variant_get_normal_form(parameters.get()));
    if (!g_variant_equal(written.get(), normal.get())) fail("the arguments read differ from the data");

    int announced = 0;
    deep_link::DeepLinkService service({"vorda"}, [&](const std::string&, const nlohmann::json&) { ++announced; });
    service.scan_arguments(argv);
    const bool taken = deep_link::accepted_link(argv, {"vorda"}).has_value();
    if (announced != (taken ? 1 : 0)) fail("a forwarded link is not announced exactly when taken");
    if (service.current_links().size() != (taken ? 1u : 0u)) fail("the current links do not follow the hand-over");
    return 0;
}
