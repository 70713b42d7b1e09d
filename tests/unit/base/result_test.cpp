#include "vorda/base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace vorda::base;

namespace {

Result<int> number(bool ok) {
    if (!ok) return make_error("no number");
    return 7;
}

Result<void> check(bool ok) {
    if (!ok) return make_error("check failed");
    return {};
}

// Each forwarding function records how far it got, so that a test sees the return happen where
// the error is, not later.
struct Trace {
    bool reached_end = false;
};

Result<std::string> doubled(bool ok, Trace& trace) {
    VORDA_TRY(auto n, number(ok));
    trace.reached_end = true;
    return std::to_string(2 * n);
}

Result<int> checked(bool ok, Trace& trace) {
    VORDA_TRY_VOID(check(ok));
    trace.reached_end = true;
    return 1;
}

}  // namespace

TEST(ResultTry, DeclaresTheValueOrHandsTheErrorUp) {
    Trace passed;
    auto fine = doubled(true, passed);
    ASSERT_TRUE(fine.ok());
    EXPECT_EQ(fine.value(), "14");
    EXPECT_TRUE(passed.reached_end);

    // The error reaches a Result of another type unchanged, and nothing after the forward runs.
    Trace failed;
    auto broken = doubled(false, failed);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(), "no number");
    EXPECT_FALSE(failed.reached_end);
}

TEST(ResultTry, VoidResultPassesOrHandsTheErrorUp) {
    Trace passed;
    auto fine = checked(true, passed);
    ASSERT_TRUE(fine.ok());
    EXPECT_EQ(*fine, 1);
    EXPECT_TRUE(passed.reached_end);

    Trace failed;
    auto broken = checked(false, failed);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(), "check failed");
    EXPECT_FALSE(failed.reached_end);

    // A Result<void> hands its error to a Result<void>, and a value the caller does not need is
    // checked the same way.
    auto void_to_void = [](bool ok) -> Result<void> {
        VORDA_TRY_VOID(check(ok));
        VORDA_TRY_VOID(number(ok));
        return {};
    };
    EXPECT_TRUE(void_to_void(true).ok());
    EXPECT_EQ(void_to_void(false).error(), "check failed");
}

TEST(ResultTry, MovesTheValueOut) {
    // A move-only value is moved out of the callee's Result, into a new name or one already there.
    auto make = [](bool ok) -> Result<std::unique_ptr<int>> {
        if (!ok) return make_error("none");
        return std::make_unique<int>(5);
    };
    auto declared = [&]() -> Result<int> {
        VORDA_TRY(auto pointer, make(true));
        return *pointer;
    };
    EXPECT_EQ(declared().value(), 5);

    std::unique_ptr<int> kept = std::make_unique<int>(1);
    auto assigned = [&](bool ok) -> Result<void> {
        VORDA_TRY(kept, make(ok));
        return {};
    };
    ASSERT_TRUE(assigned(true).ok());
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, 5);
    // On an error what was there stays.
    EXPECT_EQ(assigned(false).error(), "none");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, 5);

    // The value is moved, not copied: a string's buffer travels with it.
    std::string long_text(100, 'x');
    const char* buffer = nullptr;
    auto text = [&]() -> Result<std::string> {
        std::string made = long_text;
        buffer = made.data();
        return made;
    };
    auto moved = [&]() -> Result<bool> {
        VORDA_TRY(auto got, text());
        return got.data() == buffer;
    };
    EXPECT_TRUE(moved().value());
}

TEST(ResultTry, ReachesAReturnTypeThatAResultConvertsTo) {
    // Handlers that may decline to answer return an optional Result.
    auto handler = [](bool ok) -> std::optional<Result<int>> {
        VORDA_TRY(auto n, number(ok));
        return Result<int>(n + 1);
    };
    ASSERT_TRUE(handler(true).has_value());
    EXPECT_EQ(handler(true)->value(), 8);
    const auto declined = handler(false);
    ASSERT_TRUE(declined.has_value());
    ASSERT_FALSE(declined->ok());
    EXPECT_EQ(declined->error(), "no number");
}

TEST(ResultTry, ArgumentsWithCommas) {
    // A template argument list's comma does not split the macro's arguments.
    auto pair_sum = [](bool ok) -> Result<int> {
        VORDA_TRY(auto pair, ok ? Result<std::pair<int, int>>(std::pair<int, int>{2, 3})
                                : Result<std::pair<int, int>>(make_error("no pair")));
        return pair.first + pair.second;
    };
    EXPECT_EQ(pair_sum(true).value(), 5);
    EXPECT_EQ(pair_sum(false).error(), "no pair");
}

TEST(ResultTry, VoidFormIsOneStatement) {
    // Inside an `if` without braces, an `else` still belongs to that `if`.
    auto branch = [](bool take, bool ok) -> Result<int> {
        if (take)
            VORDA_TRY_VOID(check(ok));
        else
            return 2;
        return 1;
    };
    EXPECT_EQ(branch(true, true).value(), 1);
    EXPECT_EQ(branch(true, false).error(), "check failed");
    EXPECT_EQ(branch(false, false).value(), 2);
}

namespace {

// A prefix part that counts how often it is read.
struct CountedPart {
    int* reads;
    operator std::string_view() const {
        ++*reads;
        return "counted: ";
    }
};

}  // namespace

TEST(ResultErrorPrefix, PrefixesOnlyAnError) {
    const std::string product = "Example";
    struct Case {
        bool ok;
        std::string expected;
    };
    for (const auto& c :
         {Case{true, "14"}, Case{false, "error while running Example: no number"}}) {
        auto forward = [&]() -> Result<std::string> {
            VORDA_TRY(auto n,
                      number(c.ok).with_error_prefix("error while running ", product, ": "));
            return std::to_string(2 * n);
        };
        const auto got = forward();
        EXPECT_EQ(got.ok(), c.ok);
        EXPECT_EQ(got.ok() ? got.value() : got.error(), c.expected);
    }

    auto void_forward = [](bool ok) -> Result<void> {
        VORDA_TRY_VOID(check(ok).with_error_prefix(std::string("first: ")));
        return {};
    };
    EXPECT_TRUE(void_forward(true).ok());
    EXPECT_EQ(void_forward(false).error(), "first: check failed");

    // A success builds no prefix: its parts are not read at all.
    int reads = 0;
    EXPECT_TRUE(number(true).with_error_prefix(CountedPart{&reads}).ok());
    EXPECT_TRUE(check(true).with_error_prefix(CountedPart{&reads}).ok());
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(number(false).with_error_prefix(CountedPart{&reads}).error(), "counted: no number");
    EXPECT_EQ(check(false).with_error_prefix(CountedPart{&reads}).error(), "counted: check failed");
    EXPECT_EQ(reads, 2);
    // A value keeps what it was.
    EXPECT_EQ(number(true).with_error_prefix("unused").value(), 7);
}
