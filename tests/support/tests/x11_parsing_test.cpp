// Parsing of what xprop prints: atom lists and WM_NORMAL_HINTS.
#include <gtest/gtest.h>

#include "vorda/test/x11.h"

namespace vorda::test {
namespace {

TEST(X11Parsing, AtomListsAndSizeHints) {
    // The names after "=" are split at the commas, with spaces and the final newline removed. The
    // result is a set, so xprop's order does not matter.
    EXPECT_EQ(
        parse_atom_list("_NET_WM_STATE(ATOM) = _NET_WM_STATE_MAXIMIZED_VERT, "
                        "_NET_WM_STATE_MAXIMIZED_HORZ\n"),
        (std::set<std::string>{"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}));
    EXPECT_TRUE(parse_atom_list("_NET_WM_STATE:  not found.\n").empty());

    SizeHints hints = parse_normal_hints(
        "WM_NORMAL_HINTS(WM_SIZE_HINTS):\n\t\tprogram specified minimum size: 880 by 560\n"
        "\t\tprogram specified maximum size: 4000 by 3000\n\t\twindow gravity: NorthWest\n");
    EXPECT_EQ(hints.min_size, std::pair(880, 560));
    EXPECT_EQ(hints.max_size, std::pair(4000, 3000));
    // A window without hints leaves the sizes unset, which callers can tell from a size of 0 by 0.
    EXPECT_FALSE(parse_normal_hints("WM_NORMAL_HINTS:  not found.\n").min_size);
}

}  // namespace
}  // namespace vorda::test
