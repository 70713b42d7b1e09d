#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorda::shell {

// The longest file name the usual Linux file systems take, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// A file name for the Downloads folder made from the name a server or page suggests: only the
// part after the last '/' or '\', no control characters and no bytes that are not UTF-8 (each
// becomes '_'), no run of dots (so never ".."), no leading dots or spaces, no trailing spaces, at
// most kMaxFileNameBytes bytes without cutting a character (the extension is kept when the stem
// can give way), and never empty: "download" stands in for a name with nothing left.
std::string safe_file_name(std::string_view suggested);

// `name` (already safe) for the n-th try of a free name: n = 0 is the name itself, then
// "report (1).csv", "report (2).csv", … with the number before the extension ("archive
// (1).tar.gz", "notes (1)" for a name without one); the stem is cut, at a character boundary,
// when the number would take the name past kMaxFileNameBytes.
std::string numbered_file_name(std::string_view name, unsigned n);

// True when a Content-Disposition value asks for the response to be saved ("attachment", in
// any case, alone or before parameters).
bool is_attachment_disposition(std::string_view value);

// What the window does with a response the engine asks about.
enum class ResponseAction {
    Show,      // the engine shows it
    Download,  // saved to the Downloads folder
    Refuse,    // dropped: a download from a frame of another origin
};

struct ResponseFacts {
    int status = 200;
    bool attachment = false;      // Content-Disposition: attachment
    bool can_show = true;         // the engine can show the type in a frame
    bool from_site = true;        // the response's origin is the site origin
    bool asked = false;           // the user or the site's top document asked for it
};

// An error status is shown, never saved; a response marked as an attachment, or one the engine
// cannot show, is saved when it comes from the site origin or was asked for, and refused otherwise.
ResponseAction response_action(const ResponseFacts& facts);

}  // namespace vorda::shell
