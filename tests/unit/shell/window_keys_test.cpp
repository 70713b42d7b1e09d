// The window's keys: which key in which turn does what, and README's key list, read here beside
// the table, naming exactly the table's keys and saying which of them the page may take first.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "window/window_keys.h"

using vorda::shell::find_window_key;
using vorda::shell::window_keys;
using vorda::shell::WindowAction;
using vorda::shell::WindowKey;

namespace {

constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kShift = GDK_SHIFT_MASK;
constexpr auto kAlt = GDK_MOD1_MASK;

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> split(const std::string& text, const std::vector<std::string>& separators) {
    std::vector<std::string> parts;
    std::string rest = text;
    while (true) {
        size_t at = std::string::npos, length = 0;
        for (const auto& separator : separators) {
            const auto found = rest.find(separator);
            if (found < at) at = found, length = separator.size();
        }
        parts.push_back(trimmed(rest.substr(0, at)));
        if (at == std::string::npos) break;
        rest = rest.substr(at + length);
    }
    return parts;
}

// A key as README writes it ("Ctrl+R", "Shift+F3", "Ctrl+=", "Ctrl+plus"); keyval 0 when its name
// is not a key's.
struct ReadmeKey {
    std::string text;
    guint keyval = 0;
    GdkModifierType modifiers{};
};

ReadmeKey read_key(const std::string& text) {
    ReadmeKey key{text};
    std::string name = text;
    for (bool more = true; more;) {
        more = false;
        for (const auto& [prefix, mask] : {std::pair{std::string("Ctrl+"), kCtrl}, std::pair{std::string("Shift+"), kShift}}) {
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
                name = name.substr(prefix.size());
                key.modifiers = GdkModifierType(key.modifiers | mask);
                more = true;
            }
        }
    }
    // A letter is named by its capital, as on the keycap; the key gives the small letter.
    const guint keyval = name.size() == 1 ? gdk_keyval_to_lower(gdk_unicode_to_keyval(guchar(name[0])))
                                          : gdk_keyval_from_name(name.c_str());
    key.keyval = keyval == GDK_KEY_VoidSymbol ? 0 : keyval;
    return key;
}

struct Readme {
    // The keys of the key list's first column, row by row.
    std::vector<ReadmeKey> keys;
    // The keys that README says are the app's whatever the page does.
    std::vector<ReadmeKey> window_first;
};

Readme read_readme() {
    std::ifstream file(VORDA_TEST_README);
    std::stringstream text;
    text << file.rdbuf();
    std::istringstream lines(text.str());
    Readme readme;
    std::string line;
    while (std::getline(lines, line) && line != "| keys | what they do |") {
    }
    std::getline(lines, line);  // the header's rule
    while (std::getline(lines, line) && line.starts_with("| ")) {
        std::string cell = line.substr(2, line.find(" |", 2) - 2);
        // "Ctrl+plus (or Ctrl+=)" names two keys for one.
        for (auto at = cell.find(" (or "); at != std::string::npos; at = cell.find(" (or ")) {
            const auto end = cell.find(')', at);
            cell = cell.substr(0, at) + ", " + cell.substr(at + 5, end - at - 5) + cell.substr(end + 1);
        }
        for (const auto& name : split(cell, {", ", " / "})) readme.keys.push_back(read_key(name));
    }
    // The paragraph after the list: "A, B and C are the app's whatever the page does; ...".
    std::string paragraph;
    while (std::getline(lines, line) && !line.empty()) paragraph += (paragraph.empty() ? "" : " ") + line;
    const std::string said = " are the app's whatever the page does";
    if (const auto end = paragraph.find(said); end != std::string::npos) {
        const auto start = paragraph.rfind(". ", end);
        const std::string list = paragraph.substr(start == std::string::npos ? 0 : start + 2, end - (start == std::string::npos ? 0 : start + 2));
        for (const auto& name : split(list, {", ", " and "})) readme.window_first.push_back(read_key(name));
    }
    return readme;
}

// The rows of the table that README's `key` stands for (one, when the two agree).
std::vector<const WindowKey*> rows_of(const ReadmeKey& key) {
    std::vector<const WindowKey*> rows;
    for (const auto& row : window_keys())
        if (row.has_keyval(key.keyval) && row.takes_modifiers(key.modifiers)) rows.push_back(&row);
    return rows;
}

}  // namespace

TEST(WindowKeys, EachKeyInItsTurn) {
    struct Case {
        const char* what;
        guint keyval;
        GdkModifierType modifiers;
        bool page_first;
        std::optional<WindowAction> action;
    };
    const std::vector<Case> cases = {
        {"Ctrl+W", GDK_KEY_w, kCtrl, false, WindowAction::Close},
        {"Ctrl+W with Caps Lock", GDK_KEY_W, kCtrl, false, WindowAction::Close},
        {"Ctrl+W after the page", GDK_KEY_w, kCtrl, true, std::nullopt},
        {"Ctrl+Shift+W", GDK_KEY_W, GdkModifierType(kCtrl | kShift), false, std::nullopt},
        {"W alone", GDK_KEY_w, GdkModifierType(0), false, std::nullopt},
        {"Ctrl+Q", GDK_KEY_q, kCtrl, false, WindowAction::Quit},
        {"Ctrl+Alt+Q", GDK_KEY_q, GdkModifierType(kCtrl | kAlt), false, std::nullopt},
        {"F5", GDK_KEY_F5, GdkModifierType(0), false, WindowAction::Reload},
        {"Shift+F5", GDK_KEY_F5, kShift, false, std::nullopt},
        {"Ctrl+F5", GDK_KEY_F5, kCtrl, false, std::nullopt},
        {"Ctrl+R", GDK_KEY_r, kCtrl, false, WindowAction::Reload},
        {"Ctrl+R after the page", GDK_KEY_r, kCtrl, true, std::nullopt},
        {"Ctrl+plus", GDK_KEY_plus, kCtrl, true, WindowAction::ZoomIn},
        {"Ctrl+plus, typed with Shift", GDK_KEY_plus, GdkModifierType(kCtrl | kShift), true, WindowAction::ZoomIn},
        {"Ctrl+=", GDK_KEY_equal, kCtrl, true, WindowAction::ZoomIn},
        {"Ctrl+keypad plus", GDK_KEY_KP_Add, kCtrl, true, WindowAction::ZoomIn},
        {"Ctrl+plus before the page", GDK_KEY_plus, kCtrl, false, std::nullopt},
        {"Ctrl+Alt+plus", GDK_KEY_plus, GdkModifierType(kCtrl | kAlt), true, std::nullopt},
        {"Ctrl+minus", GDK_KEY_minus, kCtrl, true, WindowAction::ZoomOut},
        {"Ctrl+underscore (Ctrl+Shift+minus)", GDK_KEY_underscore, GdkModifierType(kCtrl | kShift), true,
         WindowAction::ZoomOut},
        {"Ctrl+keypad minus", GDK_KEY_KP_Subtract, kCtrl, true, WindowAction::ZoomOut},
        {"Ctrl+0", GDK_KEY_0, kCtrl, true, WindowAction::ZoomReset},
        {"Ctrl+keypad 0", GDK_KEY_KP_0, kCtrl, true, WindowAction::ZoomReset},
        {"plus alone", GDK_KEY_plus, GdkModifierType(0), true, std::nullopt},
        {"Ctrl+F", GDK_KEY_f, kCtrl, true, WindowAction::Find},
        {"Ctrl+Shift+F", GDK_KEY_F, GdkModifierType(kCtrl | kShift), true, std::nullopt},
        {"F3", GDK_KEY_F3, GdkModifierType(0), true, WindowAction::FindNext},
        {"Shift+F3", GDK_KEY_F3, kShift, true, WindowAction::FindPrevious},
        {"Ctrl+F3", GDK_KEY_F3, kCtrl, true, std::nullopt},
        {"Ctrl+P", GDK_KEY_p, kCtrl, true, WindowAction::Print},
        {"Ctrl+P with Caps Lock", GDK_KEY_P, kCtrl, true, WindowAction::Print},
        {"Ctrl+Shift+P", GDK_KEY_P, GdkModifierType(kCtrl | kShift), true, std::nullopt},
    };
    for (const auto& c : cases) {
        const WindowKey* key = find_window_key(c.keyval, c.modifiers, c.page_first);
        EXPECT_EQ(key ? std::optional(key->action) : std::nullopt, c.action) << c.what;
    }
}

TEST(WindowKeys, NoKeyIsInTwoRows) {
    for (const auto& row : window_keys()) {
        for (const guint keyval : row.keyvals) {
            if (keyval == 0) continue;
            std::vector<GdkModifierType> held = {row.modifiers};
            if (row.shift_too) held.push_back(GdkModifierType(row.modifiers | kShift));
            for (const auto modifiers : held) {
                int rows = 0;
                for (const auto& other : window_keys())
                    rows += other.has_keyval(keyval) && other.takes_modifiers(modifiers);
                EXPECT_EQ(rows, 1) << gdk_keyval_name(keyval) << " with modifiers " << modifiers;
            }
        }
    }
}

TEST(WindowKeys, ReadmeListsEveryKeyOfTheTableAndNoOther) {
    const Readme readme = read_readme();
    ASSERT_FALSE(readme.keys.empty()) << "no key list in " << VORDA_TEST_README;
    std::set<const WindowKey*> named;
    for (const auto& key : readme.keys) {
        ASSERT_NE(key.keyval, 0u) << "README names a key the table cannot have: " << key.text;
        const auto rows = rows_of(key);
        EXPECT_EQ(rows.size(), 1u) << "README names " << key.text << ", which is not one key of the window's table";
        named.insert(rows.begin(), rows.end());
    }
    for (const auto& row : window_keys())
        EXPECT_TRUE(named.count(&row)) << "README's key list leaves out the table's " << gdk_keyval_name(row.keyvals[0])
                                       << " with modifiers " << row.modifiers;
}

TEST(WindowKeys, ReadmeSaysWhichKeysThePageMayTakeFirst) {
    const Readme readme = read_readme();
    ASSERT_FALSE(readme.window_first.empty()) << "README does not say which keys are the app's whatever the page does";
    std::set<const WindowKey*> window_first;
    for (const auto& key : readme.window_first) {
        const auto rows = rows_of(key);
        ASSERT_EQ(rows.size(), 1u) << "README says " << key.text << " is the app's, but it is not one key of the table";
        EXPECT_FALSE(rows[0]->page_first) << "README says " << key.text
                                          << " is the app's whatever the page does; the table lets the page take it first";
        window_first.insert(rows[0]);
    }
    for (const auto& row : window_keys()) {
        if (row.page_first) continue;
        EXPECT_TRUE(window_first.count(&row)) << "the table takes " << gdk_keyval_name(row.keyvals[0])
                                              << " before the page, which README does not say";
    }
}
