// What a fuzz target does when an invariant breaks: says which, with the input and what the code
// made of it, and aborts so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

[[noreturn]] inline void fail(const char* what, std::string_view input, std::string_view output) {
    std::fprintf(stderr, "%s\n  input:  %.*s\n  output: %.*s\n", what, static_cast<int>(input.size()), input.data(),
                 static_cast<int>(output.size()), output.data());
    std::abort();
}
