// Fuzzes the deep-link intake with a start's argument list (what the desktop or another program
// passes to a start).
//
// First byte: the configured schemes (from a table). The rest: the arguments, separated by NUL
// bytes (an argument cannot hold one), the program path first.
//
// Checked against the rule stated for it: a link is taken exactly when the list is the program
// and one argument, not too long, that parses as a URL of a configured scheme; the link is that
// URL; its serialization is ASCII and parses again to itself; the service then announces it
// once, as a one-element JSON array, and holds it as its current link, and announces nothing and
// keeps its earlier link for any other list.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/deep_link/intake.h"

using namespace vorda;

namespace {

[[noreturn]] void fail(const char* what, const std::vector<std::string>& args) {
    std::fprintf(stderr, "%s\n  arguments:", what);
    for (const auto& arg : args) std::fprintf(stderr, " [%s]", arg.c_str());
    std::fprintf(stderr, "\n");
    std::abort();
}

const std::vector<std::string> kSchemes[] = {
    {"vorda"},
    {"first", "second"},
    {},
    {"vorda", "https", "file"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::vector<std::string>& schemes = kSchemes[data[0] % std::size(kSchemes)];
    std::vector<std::string> args;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    for (size_t start = 0; start <= rest.size() && args.size() < 64;) {
        const size_t end = std::min(rest.find('\0', start), rest.size());
        args.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }

    const auto link = deep_link::accepted_link(args, schemes);
    const auto parsed = args.size() == 2 && args[1].size() <= deep_link::kMaxLinkBytes ? url::parse(args[1]) : std::nullopt;
    const bool expected =
        parsed && std::find(schemes.begin(), schemes.end(), parsed->scheme()) != schemes.end();
    if (link.has_value() != expected) fail("the link taken is not the one the rule takes", args);
    if (link && !(*link == *parsed)) fail("the link taken differs from its argument's URL", args);

    std::string href;
    if (link) {
        href = link->href();
        if (!std::all_of(href.begin(), href.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            fail("a link's serialization is not ASCII", args);
        const auto again = url::parse(href);
        if (!again || again->href() != href) fail("a link's serialization does not parse to itself", args);
    }

    int announced = 0;
    nlohmann::json payload;
    deep_link::DeepLinkService service(schemes, [&](const std::string& event, const nlohmann::json& sent) {
        if (event != deep_link::kNewUrlEvent) fail("an announcement of another event", args);
        ++announced;
        payload = sent;
        (void)sent.dump();
    });
    const std::vector<std::string> earlier = {"/usr/bin/vorda", "vorda://earlier"};
    service.scan_arguments(earlier);
    const size_t held = service.current_links().size();
    announced = 0;
    service.scan_arguments(args);
    const auto current = service.current_links();
    if (link) {
        if (announced != 1 || payload != nlohmann::json::array({href})) fail("a link is not announced once", args);
        if (current.size() != 1 || current[0].href() != href) fail("a link is not held as the current one", args);
    } else {
        if (announced != 0) fail("a list without a link is announced", args);
        if (current.size() != held) fail("a list without a link changes the current links", args);
    }
    return 0;
}
