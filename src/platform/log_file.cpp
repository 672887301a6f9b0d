/*
 * Appends lines to a log shared between processes, moves it to ".1" at the size cap, and deletes
 * both files on request. append and remove hold the mutex through HeldLock while they work. append
 * opens the file anew for each line, so it follows a rotation made by another process.
 */
#include "platform/log_file.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <windows.h>

namespace kalmera {

namespace {

// Longer than any other writer holds the lock; a holder that hangs costs each line this much.
constexpr DWORD lockWait = 2000;

// Holds the mutex for one scope. With a null mutex or after a timeout the caller carries on
// without it, and nothing is released.
class HeldLock {
public:
    explicit HeldLock(void* mutex) {
        if (!mutex) return;
        const DWORD waited = WaitForSingleObject(mutex, lockWait);
        // An abandoned mutex, whose owner ended without releasing it, is now owned here and must
        // be released as well.
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) held_ = mutex;
    }
    ~HeldLock() {
        if (held_) ReleaseMutex(held_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    void* held_ = nullptr;
};

// Opened for appending only: each WriteFile lands whole at the end of the file, whoever else
// appends at the same time.
UniqueHandle openForAppend(const std::wstring& path) {
    return UniqueHandle(CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::uint64_t sizeOf(const UniqueHandle& file) {
    LARGE_INTEGER size{};
    // An unknown size counts as 0, which never triggers a rotation.
    return GetFileSizeEx(file.get(), &size) ? std::uint64_t(size.QuadPart) : 0;
}

} // namespace

LogFile::LogFile(std::string path, UniqueHandle lock, std::uint64_t cap)
    : path_(std::move(path)), lock_(std::move(lock)), cap_(cap) {}

void LogFile::append(std::string_view line) {
    if (path_.empty()) return;
    std::string whole(line);
    whole += "\r\n";
    HeldLock held(lock_.get());
    // Retried on each line until it succeeds once.
    if (!folderMade_) folderMade_ = bool(createFolders(parentFolder(path_)));
    const std::wstring wide = widen(path_);
    UniqueHandle file = openForAppend(wide);
    if (!file) return;
    // With a cap of 1000 and 990 bytes in the file, 10 more still fit and 11 rotate. An empty file
    // is never rotated, however long the line.
    if (const std::uint64_t size = sizeOf(file); size > 0 && size + whole.size() > cap_) {
        // An open handle would follow the renamed file, so the path is opened again after the
        // move.
        file.reset();
        MoveFileExW(wide.c_str(), (wide + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
        file = openForAppend(wide);
        if (!file) return;
    }
    DWORD written = 0;
    WriteFile(file.get(), whole.data(), DWORD(whole.size()), &written, nullptr);
}

void LogFile::remove(std::string_view top) {
    if (path_.empty()) return;
    HeldLock held(lock_.get());
    (void)removeFile(path_);
    (void)removeFile(path_ + ".1");
    // Compares lengths only, so `top` must be a folder above the log. The climb ends past `top` or
    // at the first folder that cannot be removed, such as one that is not empty.
    for (std::string folder = parentFolder(path_); folder.size() >= top.size(); folder = parentFolder(folder))
        if (!RemoveDirectoryW(widen(folder).c_str())) break;
}

UniqueHandle sessionMutex(std::string_view name) {
    // FALSE leaves a new mutex unowned, so its creator takes it through HeldLock like everyone
    // else.
    return UniqueHandle(CreateMutexW(nullptr, FALSE, widen("Local\\" + std::string(name)).c_str()));
}

} // namespace kalmera
