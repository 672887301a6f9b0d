#include "platform/log_file.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <windows.h>

namespace kalmera {

namespace {

// Longer than any other writer holds the lock; a holder that hangs costs each line this much.
constexpr DWORD lockWait = 2000;

// Any program of the user could hold the lock: after one wait that timed out, the writer lets
// go of it for the rest of its run rather than pay the wait on every line.
class HeldLock {
public:
    explicit HeldLock(UniqueHandle& mutex) {
        if (!mutex) return;
        const DWORD waited = WaitForSingleObject(mutex.get(), lockWait);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
            held_ = mutex.get();
        else
            mutex.reset();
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

// Renames the very file `file` is open on, not whatever bears its name by now: a writer that
// found the file full after another had already set it aside renames that older file onto
// itself, and drops nothing.
void renameOpenFile(const UniqueHandle& file, const std::wstring& to) {
    UniqueHandle renaming(
        ReOpenFile(file.get(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
    if (!renaming) return;
    std::string buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t), '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->FileNameLength = DWORD(to.size() * sizeof(wchar_t));
    to.copy(info->FileName, to.size());
    SetFileInformationByHandle(renaming.get(), FileRenameInfo, info, DWORD(buffer.size()));
}

} // namespace

LogFile::LogFile(std::string path, UniqueHandle lock, std::uint64_t cap)
    : path_(std::move(path)), lock_(std::move(lock)), cap_(cap) {}

void LogFile::append(std::string_view line) {
    if (path_.empty()) return;
    std::string whole(line);
    whole += "\r\n";
    HeldLock held(lock_);
    if (!folderMade_) folderMade_ = bool(createFolders(parentFolder(path_)));
    const std::wstring wide = widen(path_);
    UniqueHandle file = openForAppend(wide);
    if (!file) return;
    if (const std::uint64_t size = sizeOf(file); size > 0 && size + whole.size() > cap_) {
        renameOpenFile(file, wide + L".1");
        file = openForAppend(wide);
        if (!file) return;
    }
    DWORD written = 0;
    WriteFile(file.get(), whole.data(), DWORD(whole.size()), &written, nullptr);
}

void LogFile::remove(std::string_view top) {
    if (path_.empty()) return;
    HeldLock held(lock_);
    (void)removeFile(path_);
    (void)removeFile(path_ + ".1");
    for (std::string folder = parentFolder(path_); folder.size() >= top.size(); folder = parentFolder(folder))
        if (!RemoveDirectoryW(widen(folder).c_str())) break;
}

} // namespace kalmera
