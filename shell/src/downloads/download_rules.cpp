#include "downloads/download_rules.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vorda::shell {

namespace {

// Length of the UTF-8 sequence starting at `text[i]`, or 0 when it is not a valid one
// (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8_sequence(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t length = 0;
    uint32_t value = 0;
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        value = c & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

// The longest prefix of `text` (valid UTF-8) of at most `bytes` bytes that ends on a character
// boundary.
std::string_view cut_utf8(std::string_view text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// `text` cut like cut_utf8(), less the dots and blanks the cut leaves at its end: a dot there
// would run into the dot of an extension put after it, a blank would end the name. The first
// character stays (in a safe name it is neither).
std::string_view cut_name(std::string_view text, size_t bytes) {
    if (text.size() <= bytes) return text;
    std::string_view cut = cut_utf8(text, bytes);
    while (cut.size() > 1 && (cut.back() == '.' || cut.back() == ' ' || cut.back() == '\t')) cut.remove_suffix(1);
    return cut;
}

// Where the extension starts ("report.csv" → 6, "archive.tar.gz" → 7), or npos.
size_t extension_start(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::string_view::npos;
    // A compressed archive keeps its two-part extension together.
    constexpr std::string_view kTar = ".tar";
    if (dot >= kTar.size() + 1 && name.substr(dot - kTar.size(), kTar.size()) == kTar) return dot - kTar.size();
    return dot;
}

// `stem` cut so that stem + tail fits in kMaxFileNameBytes; the tail (an extension, a number)
// stays whole when it is short enough to leave room for a stem.
std::string fit(std::string_view stem, std::string_view tail) {
    if (tail.size() > kMaxFileNameBytes / 2) return std::string(cut_name(std::string(stem) + std::string(tail), kMaxFileNameBytes));
    return std::string(cut_name(stem, kMaxFileNameBytes - tail.size())) + std::string(tail);
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string safe_file_name(std::string_view suggested) {
    // Only the last path component counts.
    const size_t separator = suggested.find_last_of("/\\");
    if (separator != std::string_view::npos) suggested.remove_prefix(separator + 1);

    std::string clean;
    for (size_t i = 0; i < suggested.size();) {
        const unsigned char c = static_cast<unsigned char>(suggested[i]);
        const size_t length = utf8_sequence(suggested, i);
        // C1 control characters are the two-byte sequences C2 80 to C2 9F.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(suggested[i + 1]) <= 0x9F;
        if (length == 0 || c < 0x20 || c == 0x7F || c1) {
            clean += '_';
            i += std::max<size_t>(length, 1);
            continue;
        }
        // A run of dots becomes one dot: no "..", whatever surrounds it.
        if (c == '.' && !clean.empty() && clean.back() == '.') {
            ++i;
            continue;
        }
        clean.append(suggested.substr(i, length));
        i += length;
    }
    size_t start = 0;
    while (start < clean.size() && (clean[start] == '.' || is_space(clean[start]))) ++start;
    size_t end = clean.size();
    while (end > start && is_space(clean[end - 1])) --end;
    const std::string_view name = std::string_view(clean).substr(start, end - start);
    if (name.empty()) return "download";
    if (name.size() <= kMaxFileNameBytes) return std::string(name);
    const size_t ext = extension_start(name);
    if (ext == std::string_view::npos) return std::string(cut_name(name, kMaxFileNameBytes));
    return fit(name.substr(0, ext), name.substr(ext));
}

std::string numbered_file_name(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    const size_t ext = extension_start(name);
    const std::string_view stem = ext == std::string_view::npos ? name : name.substr(0, ext);
    const std::string_view extension = ext == std::string_view::npos ? std::string_view() : name.substr(ext);
    return fit(stem, " (" + std::to_string(n) + ")" + std::string(extension));
}

bool is_attachment_disposition(std::string_view value) {
    while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
    constexpr std::string_view kAttachment = "attachment";
    if (value.size() < kAttachment.size()) return false;
    for (size_t i = 0; i < kAttachment.size(); ++i)
        if ((value[i] | 0x20) != kAttachment[i]) return false;
    value.remove_prefix(kAttachment.size());
    while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
    return value.empty() || value.front() == ';';
}

ResponseAction response_action(const ResponseFacts& facts) {
    if (facts.status >= 400) return ResponseAction::Show;
    if (!facts.attachment && facts.can_show) return ResponseAction::Show;
    return facts.from_site || facts.asked ? ResponseAction::Download : ResponseAction::Refuse;
}

}  // namespace vorda::shell
