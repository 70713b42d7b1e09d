#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/shell/access_table.h"

namespace vorda::shell {

struct SemanticVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    // Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (semver 2.0.0); nullopt for anything else.
    static std::optional<SemanticVersion> parse(std::string_view text);
};

struct PackageInfo {
    std::string name;          // "VORDA"
    std::string version;       // "0.1.3"
    std::string package_name;  // "vorda-desktop"
    std::string description;
    std::string authors;
};

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::string_view rgba;  // width * height * 4 bytes, rows top to bottom
};

// How long a window's recovery from faults waits. The product's are these; the end-to-end test
// builds are given shorter ones, so that their cases do not wait for the product's times.
struct RecoveryTimings {
    // Automatic tries of an unreachable site page: the first after this, doubling, at most
    // `longest_retry`.
    std::chrono::milliseconds first_retry{1000};
    std::chrono::milliseconds longest_retry{30000};
    // Automatic reloads after the page's process ended: `crash_reloads` in any `crash_window`;
    // past that the window stops and asks the user.
    unsigned crash_reloads = 3;
    std::chrono::milliseconds crash_window{60000};
    // A page that has not answered for `hung_after` gets the question; an active window's page
    // is asked every `ping_every` whether it answers.
    std::chrono::milliseconds hung_after{10000};
    std::chrono::milliseconds ping_every{2000};

    bool operator==(const RecoveryTimings&) const = default;
};

// Every setting, fixed when the application is built. Built once at start-up; read-only
// afterwards and safe to read from any thread.
struct Settings {
    std::string product_name;
    std::string version;
    SemanticVersion semantic_version;
    PackageInfo package;
    std::string app_id;       // reverse-domain identifier
    // The profile this process runs: empty for the default one.
    std::string profile;
    // What names the profile's own (its data, state and configuration folders, the panel item,
    // the launcher entry and the autostart entry): the app id itself for the default profile,
    // "<app id>.profile-<name>" for another.
    std::string instance_id() const;
    // The product name, then the profile's name: the main window's title and the panel item's.
    std::string title() const;
    std::string site_origin;  // "https://host[:port]"
    std::string site_host;    // host of the site origin, as text

    // Each service's own settings, by service name ("deep-link" → {"desktop": {"schemes":
    // [...]}}). The shell passes them through unread; a service parses its block in its setup
    // and refuses to start on one it cannot read.
    std::map<std::string, nlohmann::json, std::less<>> services;

    // Development and test builds only: the PEM text of a certificate trusted for the site host,
    // embedded when the program was built (never a path read at run time). Empty otherwise.
    std::string dev_trusted_cert;

    // Test builds only: the engine's stand-in camera and microphone take the place of the
    // machine's devices, so that calls can be tested where there are none.
    bool mock_capture_devices = false;

    RecoveryTimings recovery_timings;

    WindowIcon window_icon;

    // Embedded assets: path → Brotli-compressed bytes.
    std::vector<std::pair<std::string_view, std::string_view>> assets;

    AccessTable access_table;
};

// Decompressed asset for `path`: the path unchanged, then with ".html", then with
// "/index.html", and last "/index.html" itself. nullopt when even that is missing or the
// stored bytes do not decompress.
std::optional<std::string> lookup_asset(const Settings& settings, std::string_view path);

}  // namespace vorda::shell
