#pragma once

#include <string>
#include <string_view>

#include "vorda/base/result.h"

namespace vorda::base {

// Writes `text` to `path` whole: into a temporary file beside it, then renamed over it, so that
// a crash leaves the old contents or the new ones, never a part. The folder is made first where
// it is missing, with `folder_mode`; the file gets `file_mode`. The error says what failed, with
// the path.
[[nodiscard]] Result<void> write_file_whole(const std::string& path, std::string_view text, int file_mode,
                                            int folder_mode);

}  // namespace vorda::base
