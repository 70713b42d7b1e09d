#include "vorda/shell/settings.h"

#include <brotli/decode.h>

#include <charconv>

#include "vorda/machine/profiles.h"

namespace vorda::shell {

std::string Settings::instance_id() const { return machine::profile_instance_id(app_id, profile); }

std::string Settings::title() const { return machine::profile_title(product_name, profile); }

namespace {

// A numeric identifier of semver 2.0.0: digits without a leading zero.
std::optional<uint64_t> parse_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow is reported through `error`, so 18446744073709551616 is refused instead of
    // wrapping. The `end` check refuses trailing characters, as in "1a".
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// `numeric_rules` forbids leading zeros in all-digit parts: "rc.01" fails as a pre-release but
// passes as build metadata, and a lone "0" passes in both.
bool valid_identifiers(std::string_view text, bool numeric_rules) {
    if (text.empty()) return false;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        // Also catches a trailing dot: for "a." the second round starts at the end of the text and
        // finds an empty part.
        if (part.empty()) return false;
        bool all_digits = true;
        for (const char c : part) {
            const bool digit = c >= '0' && c <= '9';
            all_digits &= digit;
            if (!digit && !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && c != '-') return false;
        }
        if (numeric_rules && all_digits && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::optional<std::string> brotli_decompress(std::string_view stored) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    const auto* next_in = reinterpret_cast<const uint8_t*>(stored.data());
    size_t available_in = stored.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The whole input is offered from the start, so a decoder asking for more input means a
    // truncated stream; the loop ends and the result is nullopt. An output of 10000 bytes takes
    // rounds of at most 4096 bytes, each appending only what was written.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t buffer[4096];
        uint8_t* next_out = buffer;
        size_t available_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    SemanticVersion version;
    // The build part goes first because it may contain dashes: "1.0.0+a-b" has build "a-b" and no
    // pre-release, whereas looking for the dash first would split inside the build.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto first = text.find('.');
    const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto major = parse_number(text.substr(0, first));
    const auto minor = parse_number(text.substr(first + 1, second - first - 1));
    const auto patch = parse_number(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::optional<std::string> lookup_asset(const Settings& settings, std::string_view path) {
    const auto find = [&](std::string_view key) -> std::optional<std::string_view> {
        for (const auto& [asset_path, bytes] : settings.assets)
            if (asset_path == key) return bytes;
        return std::nullopt;
    };
    const std::string requested(path);
    for (const std::string& key : {requested, requested + ".html", requested + "/index.html", std::string("/index.html")}) {
        // The first key present decides. If its bytes do not decompress the answer is nullopt, and
        // the remaining keys are not tried. For "docs" the order is "docs", "docs.html",
        // "docs/index.html", "/index.html".
        if (const auto stored = find(key)) return brotli_decompress(*stored);
    }
    return std::nullopt;
}

}  // namespace vorda::shell
