#pragma once

#include <cstddef>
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

// What reading one of the app's own small files (a setting, a record, a mark, an entry it keeps)
// found.
struct SmallFile {
    enum class State {
        Read,     // `text` holds the whole file
        Missing,  // there is nothing at the path (or its folder is missing)
        Damaged,  // something is there that is not the app's file; `problem` says what, with the path
    };
    State state = State::Missing;
    std::string text;
    std::string problem;

    bool read() const { return state == State::Read; }
};

// Reads a small file of the app's own whole, never waiting on what it finds: the path is opened
// without blocking (a FIFO or a device opens at once and is then refused), without following a
// link at its last part, and without passing the descriptor to programs started later; what it
// opened must be a regular file owned by this user and no larger than `max_size` bytes, checked
// on the open file and again while reading (a file that grows meanwhile is refused too). Anything
// else is Damaged, which callers treat as they treat a file that does not parse. Any thread.
SmallFile read_small_file(const std::string& path, std::size_t max_size);

// The cap for the app's settings files and entries: far above what any of them holds.
inline constexpr std::size_t kSmallFileCap = 64 * 1024;

}  // namespace vorda::base
