#pragma once

#include "platform/handle.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kalmera {

// A text log that several processes append to, one whole line at a time, and that never grows
// past `cap` bytes: at the cap it becomes "<path>.1" (the older one replaced) and a new file
// begins. Writing is best effort: a log that cannot be written never fails its caller.
class LogFile {
public:
    // `lock` is a mutex that every process writing `path` holds while it writes, so that two at
    // the cap rotate once. Without it (none, or one held past its wait, after which this writer
    // stops waiting for it) the lines are still whole and no rotation drops a file.
    LogFile(std::string path, UniqueHandle lock, std::uint64_t cap = 1024 * 1024);

    const std::string& path() const { return path_; }

    // Appends `line` and a line break, creating the folder and the file when missing.
    void append(std::string_view line);

    // Deletes the file and its older one, then its folder and the folders above it up to `top`,
    // each only when empty.
    void remove(std::string_view top);

private:
    std::string path_;
    UniqueHandle lock_; // let go after one wait timed out
    std::uint64_t cap_;
    bool folderMade_ = false;
};

} // namespace kalmera
