// Fuzzes what a start reads about profiles: its options ("--profile NAME", "--remove-profile
// NAME"), the names, the sign-in marks' file names and text, and the routing of a sign-in's return.
//
// The input is split at NUL bytes into a start's arguments (the program path first).
//
// Checked: a profile the options accept has a valid name (1 to 32 ASCII letters, digits, '-' and
// '_', the first a letter or a digit) or is the default; an error is one line; a mark's file name
// maps back to the profile it was made for and any other name to a valid profile or none; a
// mark's text read back gives what was written, and any text gives a positive process id; the
// return's profile is one of the running marks' or the default.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "vorda/machine/profiles.h"

using namespace vorda::machine;

namespace {

bool name_ok(std::string_view name) {
    if (name.empty() || name.size() > 32) return false;
    const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(name.front())) return false;
    for (const char c : name)
        if (!alnum(c) && c != '-' && c != '_') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    for (size_t start = 0; start <= all.size();) {
        const size_t end = std::min(all.find('\0', start), all.size());
        args.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    const auto choice = profile_choice(args);
    if (choice) {
        if (!choice->name.empty() && !name_ok(choice->name)) fail("a bad profile name was taken", all, choice->name);
        if (choice->name.empty() && choice->action == ProfileChoice::Action::Remove)
            fail("the default profile would be removed", all, "");
    } else if (choice.error().find('\n') != std::string::npos) {
        fail("an option's error is more than one line", all, choice.error());
    }

    std::vector<PendingSignInMark> marks;
    std::string last_name;  // a mark's text belongs to the profile named before it
    for (const auto& arg : args) {
        if (valid_profile_name(arg) != name_ok(arg)) fail("the name rule disagrees", all, arg);
        if (const auto profile = profile_of_sign_in_mark(arg)) {
            if (!profile->empty() && !name_ok(*profile)) fail("a mark names a bad profile", all, *profile);
            if (sign_in_mark_file(*profile) != arg) fail("a mark's file name does not map back", all, *profile);
        }
        if (name_ok(arg) && profile_of_sign_in_mark(sign_in_mark_file(arg)) != arg)
            fail("a profile's mark file is not read as its own", all, arg);
        if (const auto mark = parse_sign_in_mark(arg)) {
            if (mark->pid <= 0 || mark->started_ms < 0) fail("a mark's numbers out of range were taken", all, arg);
            if (parse_sign_in_mark(sign_in_mark_text(mark->started_ms, mark->pid)).value_or(SignInMarkText{}).pid !=
                mark->pid)
                fail("a mark's text does not read back", all, arg);
            marks.push_back({last_name, mark->started_ms, (mark->pid & 1) != 0});
        }
        if (name_ok(arg)) last_name = arg;
        (void)same_program(arg, args.front());
    }
    const std::string routed = sign_in_return_profile(marks);
    if (!routed.empty()) {
        bool found = false;
        for (const auto& mark : marks) found = found || (mark.running && mark.profile == routed);
        if (!found) fail("a return went to a profile no running mark names", all, routed);
    }
    return 0;
}
