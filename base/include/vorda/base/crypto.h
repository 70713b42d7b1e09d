#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/base/result.h"

namespace vorda::base {

// SHA-256 digest of the bytes, 32 raw bytes.
std::string sha256(std::string_view data);

// RFC 4648 section 5: the URL and file name safe alphabet, without padding.
std::string base64url_nopad(std::string_view data);

// Bytes from the kernel's cryptographic random source (getrandom(2)).
Result<std::string> os_random_bytes(size_t count);

// `count` bytes of that source as lower-case hexadecimal (2 * count characters).
Result<std::string> random_hex(size_t count);

}  // namespace vorda::base
