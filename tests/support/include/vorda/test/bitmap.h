// Images for pages that must not share decoded pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorda::test {

// An uncompressed side x side bitmap (32 bits a pixel) whose colours depend on `seed`, so that no
// two seeds give the same image and an engine cannot share their decoded pixels.
inline std::string seeded_bitmap(uint32_t side, uint32_t seed) {
    const uint32_t pixels = side * side * 4, header = 14 + 40;
    std::string data(header + pixels, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    data[0] = 'B';
    data[1] = 'M';
    put32(2, header + pixels);
    put32(10, header);
    put32(14, 40);
    put32(18, side);
    put32(22, side);
    data[26] = 1;   // planes
    data[28] = 32;  // bits per pixel
    put32(34, pixels);
    for (uint32_t i = 0; i < side * side; ++i) put32(header + 4 * i, (i * 2654435761u) ^ (seed * 40503u));
    return data;
}

}  // namespace vorda::test
