#include "platform/files.h"

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winerror.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <type_traits>
#include <vector>

namespace kalmera {

// A symbolic link is described itself, not its target, so a link that leads nowhere still has a
// status.
Expected<FileStatus> fileStatus(std::string_view path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data))
        return std::unexpected(fileError("stat", path, GetLastError()));
    FileStatus status;
    status.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Widened before the shift, since moving a 32-bit value by 32 is undefined. High 1 and low 0
    // give 4294967296 bytes.
    status.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    status.modified = systemTime(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    return status;
}

bool isProgramFile(std::string_view path) {
    if (path.empty()) return false;
    auto status = fileStatus(path);
    return status && !status->isFolder;
}

namespace {

// Search handles are ended by FindClose; CloseHandle is not for them.
void closeFind(HANDLE h) { FindClose(h); }

using FindHandle = OwnedHandle<HANDLE, closeFind>;

// Calls `visit` for each entry of `folder` but "." and "..", with its full path.
void forEachEntry(std::string_view folder,
                  const std::function<void(const std::string&, const WIN32_FIND_DATAW&)>& visit) {
    // A folder that cannot be listed gives no entries and no error; a caller that has to know must
    // check another way, as removeTree does at its end.
    WIN32_FIND_DATAW data;
    FindHandle found(FindFirstFileW((widen(folder) + L"\\*").c_str(), &data));
    if (!found) return;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") visit(std::string(folder) + "\\" + narrow(name), data);
    } while (FindNextFileW(found.get(), &data));
}

// A folder to walk into: a real one, never a junction or a symbolic link, which would lead
// the walk (an elevated removal's, say) to somewhere else entirely.
bool walkable(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool walkable(std::string_view folder) { return walkable(GetFileAttributesW(widen(folder).c_str())); }

} // namespace

// Gives 0 for a missing path, a plain file or a link, none of which is walkable. A file of 100
// bytes beside a subfolder holding one of 50 gives 150.
std::uint64_t treeSize(std::string_view folder) {
    std::uint64_t total = 0;
    if (!walkable(folder)) return total;
    forEachEntry(folder, [&](const std::string& path, const WIN32_FIND_DATAW& data) {
        if (walkable(data.dwFileAttributes))
            total += treeSize(path);
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return; // a link's target is counted where it lies
        else
            total += (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    });
    return total;
}

// Makes missing parents first, by recursion: for "C:\a\b\c" with only "C:\a" there, the calls go
// up to "C:\a", then b and c are made on the way back. An existing folder is a success; a file in
// its place is an error.
Status createFolders(std::string_view path) {
    auto status = fileStatus(path);
    if (status) {
        if (status->isFolder) return {};
        return std::unexpected(fileError("mkdir", path, ERROR_ALREADY_EXISTS));
    }
    std::string clean = cleanPath(path);
    size_t cut = clean.find_last_of('\\');
    if (cut != std::string::npos && cut > 0) {
        std::string parent = clean.substr(0, cut);
        // "C:\a" cuts to "C:", the drive itself, which cannot be made and ends the climb.
        bool isRoot = parent.size() == 2 && parent[1] == ':';
        if (!isRoot && parent != clean) {
            if (auto made = createFolders(parent); !made) return made;
        }
    }
    if (!CreateDirectoryW(widen(path).c_str(), nullptr)) {
        // Taken at once, because fileStatus below makes Windows calls that can replace the last
        // error.
        DWORD code = GetLastError();
        auto again = fileStatus(path); // another task may have made it meanwhile
        if (code == ERROR_ALREADY_EXISTS && again && again->isFolder) return {};
        return std::unexpected(fileError("mkdir", path, code));
    }
    return {};
}

// Overwrites in place, so a failure midway leaves a shortened file; replaceFileWhole is the one
// that keeps the old content until the end.
Status writeFile(std::string_view path, std::span<const char> bytes) {
    auto file = File::createOrTruncate(path);
    if (!file) return std::unexpected(file.error());
    auto written = file->write(bytes);
    // Closed whether or not the write went well; if both fail, the write's error is the one told.
    auto closed = file->close();
    if (!written) return written;
    return closed;
}

// Returns the name of a complete, flushed file that the caller must rename or remove. For
// "C:\a\x.json" in process 1234 the first call makes "C:\a\x.json.1234-1.tmp"; being in the same
// folder, it can be renamed into place without a copy.
Expected<std::string> writeNewFileBeside(std::string_view path, std::span<const char> bytes) {
    // Unique within the process too: the name must belong to this call alone.
    static std::atomic<unsigned> calls{0};
    std::string temporary =
        std::string(path) + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++calls) + ".tmp";
    auto file = File::createNew(temporary);
    if (!file) return std::unexpected(file.error());
    Status done = file->write(bytes);
    if (done) done = file->flush();
    // Closed before the removal below, because createNew does not share deletion and the open
    // handle would block it. An earlier failure is kept over one from closing.
    if (Status closed = file->close(); done) done = closed;
    if (!done) {
        (void)removeFile(temporary);
        return std::unexpected(done.error());
    }
    return temporary;
}

// Content past `limit` is left out without an error: ten bytes read with a limit of 4 give the
// first four. The whole limit is allocated at the start, so it should be a modest figure.
Expected<std::string> readFile(std::string_view path, size_t limit) {
    auto file = File::openForReading(path);
    if (!file) return std::unexpected(file.error());
    std::string bytes(limit, '\0');
    size_t got = 0;
    // One read may give less than asked, so it goes on until the limit or a read of 0 bytes, the
    // end of the file.
    while (got < limit) {
        auto n = file->read(std::span(bytes).subspan(got));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        got += *n;
    }
    bytes.resize(got);
    return bytes;
}

bool sameFileContent(std::string_view a, std::string_view b) {
    auto first = File::openForReading(a);
    auto second = File::openForReading(b);
    if (!first || !second) return false;
    std::vector<char> one(64 * 1024), other(64 * 1024);
    for (;;) {
        auto n = first->read(one);
        if (!n) return false;
        // Read as much from the other file, however its reads come in pieces.
        size_t got = 0;
        while (got < *n) {
            auto m = second->read(std::span(other).subspan(got, *n - got));
            if (!m || *m == 0) return false;
            got += *m;
        }
        if (!std::equal(one.begin(), one.begin() + *n, other.begin())) return false;
        if (*n == 0) {
            auto more = second->read(other);
            return more && *more == 0;
        }
    }
}

Status replaceFileWhole(std::string_view path, std::span<const char> bytes) {
    auto temporary = writeNewFileBeside(path, bytes);
    if (!temporary) return std::unexpected(temporary.error());
    Status done = renameReplacing(*temporary, path);
    // Only a failed rename leaves the temporary behind; after a good one that name no longer
    // exists.
    if (!done) (void)removeFile(*temporary);
    return done;
}

// Lists one level in the order Windows gives it, unsorted. Links are included and flagged, and a
// folder that cannot be listed looks empty.
std::vector<FolderEntry> folderEntries(std::string_view folder) {
    std::vector<FolderEntry> entries;
    forEachEntry(folder, [&](const std::string& path, const WIN32_FIND_DATAW& data) {
        entries.push_back({path, narrow(data.cFileName), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                           (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
    });
    return entries;
}

// Removes a file, an empty folder or a link. For a junction or a folder link RemoveDirectoryW
// takes the link alone, which removeTree relies on.
Status removeFile(std::string_view path) {
    std::wstring wide = widen(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!RemoveDirectoryW(wide.c_str())) return std::unexpected(fileError("remove", path, GetLastError()));
        return {};
    }
    // DeleteFileW refuses a read-only file. When the attributes could not be read, DeleteFileW is
    // still tried, and its error is the one reported.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!DeleteFileW(wide.c_str())) return std::unexpected(fileError("remove", path, GetLastError()));
    return {};
}

// Adds to the list that forgetRestartDeletionsUnder edits. Windows accepts this only from an
// administrator or the system, and a refusal is not reported.
void removeAtRestart(std::string_view path) { MoveFileExW(widen(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT); }

bool removeTree(std::string_view folder) {
    // A link, the root included, goes itself; what it points to stays.
    if (walkable(folder)) {
        forEachEntry(folder, [](const std::string& path, const WIN32_FIND_DATAW& data) {
            if (walkable(data.dwFileAttributes))
                (void)removeTree(path);
            else
                (void)removeFile(path);
        });
    }
    (void)removeFile(folder);
    // Single failures inside are ignored; what counts is whether the folder still has a status.
    // One that was missing from the start therefore gives true.
    return !fileStatus(folder);
}

// Windows works through its list in order and removes a folder only if it is empty, so the
// contents are queued before the folder itself.
void removeTreeAtRestart(std::string_view folder) {
    if (walkable(folder)) {
        forEachEntry(folder, [](const std::string& path, const WIN32_FIND_DATAW& data) {
            if (walkable(data.dwFileAttributes))
                removeTreeAtRestart(path);
            else
                removeAtRestart(path);
        });
    }
    removeAtRestart(folder);
}

// Renames the files of a whole tree into `trash` and leaves the real folders standing. `trash`
// must exist, lie outside `folder` and be on the same volume, since renameReplacing does not copy.
// The counter keeps equal names apart: two files "a.dll" become "1-a.dll" and "2-a.dll".
void moveFilesOut(std::string_view folder, std::string_view trash) {
    static std::atomic<unsigned> moved{0};
    forEachEntry(folder, [&](const std::string& path, const WIN32_FIND_DATAW& data) {
        if (walkable(data.dwFileAttributes)) return moveFilesOut(path, trash);
        // A running program can be renamed though not deleted; a file held without sharing cannot.
        const std::string to = std::string(trash) + "\\" + std::to_string(++moved) + "-" + narrow(data.cFileName);
        (void)renameReplacing(path, to);
    });
}

namespace {

constexpr wchar_t sessionManager[] = L"System\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t pendingRenames[] = L"PendingFileRenameOperations";

// "\??\C:\a\b" names `folder` "C:\a" or something inside it.
bool namesInside(std::wstring_view entry, std::wstring_view folder) {
    if (entry.starts_with(L"\\??\\")) entry.remove_prefix(4);
    // The length is tested first because the comparison reads folder.size() characters of `entry`.
    // TRUE makes it ignore letter case.
    if (entry.size() < folder.size() ||
        CompareStringOrdinal(entry.data(), int(folder.size()), folder.data(), int(folder.size()), TRUE) != CSTR_EQUAL)
        return false;
    // A shared beginning is not enough: "C:\ab" starts with "C:\a" but does not lie inside it.
    return entry.size() == folder.size() || entry[folder.size()] == L'\\';
}

} // namespace

// Takes out of Windows' restart list the pairs whose source is `folder` or lies in it, so files
// put there anew are not deleted at the next start. The other pairs keep their order. Without the
// right to change the key, or without a list, nothing happens.
void forgetRestartDeletionsUnder(std::string_view folder) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, sessionManager, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&RegCloseKey)> owned(key, RegCloseKey);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, pendingRenames, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_MULTI_SZ)
        return;
    // `size` is in bytes. The two extra zero characters make sure wcslen finds an end even if the
    // stored data lacks its closing NULs.
    std::vector<wchar_t> value(size / sizeof(wchar_t) + 2, L'\0');
    // A list that has grown since it was measured makes this call fail, and it is then left as it
    // is.
    if (RegQueryValueExW(key, pendingRenames, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
        ERROR_SUCCESS)
        return;
    // Pairs of source and target, each NUL-terminated; an empty target is a deletion.
    std::vector<std::wstring> strings;
    const wchar_t* end = value.data() + size / sizeof(wchar_t);
    // An empty string ends the list only where a source is due, at an even count; at an odd count
    // it is a deletion's target. Stopping at the first empty string would lose everything after
    // the first deletion.
    for (const wchar_t* at = value.data(); at < end && (*at || strings.size() % 2); at += wcslen(at) + 1)
        strings.emplace_back(at);
    const std::wstring wanted = widen(cleanPath(folder));
    std::wstring kept;
    bool dropped = false;
    // Steps by pairs; a last source without a target is not taken along.
    for (size_t i = 0; i + 1 < strings.size(); i += 2) {
        if (namesInside(strings[i], wanted)) {
            dropped = true;
            continue;
        }
        kept += strings[i] + L'\0' + strings[i + 1] + L'\0';
    }
    // With no match the value is not rewritten, which leaves other programs' entries untouched.
    if (!dropped) return;
    if (kept.empty()) {
        RegDeleteValueW(key, pendingRenames);
        return;
    }
    // A REG_MULTI_SZ needs one more NUL after the last string's own, and the size written below
    // counts it.
    kept += L'\0';
    RegSetValueExW(key, pendingRenames, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                   DWORD(kept.size() * sizeof(wchar_t)));
}

// Unlike createFolders it fails when the folder exists, as an existing one would keep its own
// permissions. The parent must already be there.
Status createAdminOnlyFolder(std::string_view path) {
    // Full control for the system and the administrators, inherited by what is made inside;
    // no entry inherited from the parent.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return std::unexpected(fileError("mkdir", path, GetLastError()));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const BOOL made = CreateDirectoryW(widen(path).c_str(), &attributes);
    // Read before LocalFree, which may change the last error.
    const DWORD code = GetLastError();
    LocalFree(descriptor);
    if (!made) return std::unexpected(fileError("mkdir", path, code));
    return {};
}

Status renameReplacing(std::string_view from, std::string_view to) {
    // Written through: once this returns, the new file stands in the old one's place on disk.
    if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::unexpected(fileError("rename", std::string(from) + " " + std::string(to), GetLastError()));
    return {};
}

Status renameFile(std::string_view from, std::string_view to) {
    if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return std::unexpected(fileError("rename", std::string(from) + " " + std::string(to), GetLastError()));
    return {};
}

bool openableForDelete(std::string_view path) {
    HANDLE file = CreateFileW(widen(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

Expected<std::string> ownExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return std::unexpected(lastError());
        // A full buffer means the path was cut, so a result equal to the size is not accepted: 260
        // characters grow to 520 and the call is repeated.
        if (n < buffer.size()) {
            buffer.resize(n);
            return narrow(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string environmentVariable(std::string_view name) {
    std::wstring wideName = widen(name);
    // This count includes the closing NUL and the second one does not: "abc" gives 4, then 3, and
    // the resize drops the NUL. Unset and empty variables both come out as an empty string.
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wideName.c_str(), value.data(), n);
    value.resize(n);
    return narrow(value);
}

Expected<File> File::openForReading(std::string_view path) {
    // Sharing everything lets others write, rename or delete the file while it is being read, and
    // lets it open although someone is writing to it.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(fileError("open", path, GetLastError()));
    return File(UniqueHandle(h), std::string(path));
}

Expected<File> File::openHeld(std::string_view path) {
    // Shares reading alone: while this File is open nobody can open the file to write or delete
    // it, and the call fails if someone already has it open for writing.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(fileError("open", path, GetLastError()));
    return File(UniqueHandle(h), std::string(path));
}

// Lets a file be read again through the same handle, so one from openHeld stays held between two
// readings.
Status File::rewind() {
    if (!SetFilePointerEx(handle_.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN))
        return std::unexpected(fileError("seek", path_, GetLastError()));
    return {};
}

Expected<File> File::createOrTruncate(std::string_view path) {
    UniqueHandle h(CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return std::unexpected(fileError("open", path, GetLastError()));
    // Truncate in place: the file keeps its identity, as an open-with-truncate would.
    if (!SetEndOfFile(h.get())) return std::unexpected(fileError("open", path, GetLastError()));
    return File(std::move(h), std::string(path));
}

Expected<File> File::createNew(std::string_view path) {
    // CREATE_NEW fails when the name is taken, so a File returned here is one this call made.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(fileError("open", path, GetLastError()));
    return File(UniqueHandle(h), std::string(path));
}

// A single read: the result may be smaller than the buffer, and 0 means the end of the file.
// Callers loop.
Expected<size_t> File::read(std::span<char> buffer) {
    DWORD got = 0;
    if (!ReadFile(handle_.get(), buffer.data(), DWORD(buffer.size()), &got, nullptr))
        return std::unexpected(fileError("read", path_, GetLastError()));
    return size_t(got);
}

Status File::write(std::span<const char> bytes) {
    while (!bytes.empty()) {
        // At most 1 MiB a call, which also keeps the count within a DWORD: 2.5 MiB goes out as 1,
        // 1 and 0.5.
        DWORD chunk = DWORD(std::min<size_t>(bytes.size(), 1u << 20));
        DWORD done = 0;
        if (!WriteFile(handle_.get(), bytes.data(), chunk, &done, nullptr))
            return std::unexpected(fileError("write", path_, GetLastError()));
        // Moves on by what was really written, which may be less than the chunk.
        bytes = bytes.subspan(done);
    }
    return {};
}

// Copies what `read` supplies until it gives 0, then flushes. The file is closed on success and on
// a reported failure alike, so it cannot be written to afterwards. The first failure is the one
// returned.
Status File::writeAllFrom(const std::function<Expected<size_t>(std::span<char>)>& read) {
    Status copied;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        auto got = read(buffer);
        if (!got) {
            copied = std::unexpected(got.error());
            break;
        }
        if (*got == 0) break;
        if (copied = write(std::span(buffer.data(), *got)); !copied) break;
    }
    // Only a complete copy is worth forcing to disk; after a failure the step is left out.
    if (copied) copied = flush();
    auto closed = close();
    if (!copied) return copied;
    return closed;
}

Status File::flush() {
    if (!FlushFileBuffers(handle_.get())) return std::unexpected(fileError("flush", path_, GetLastError()));
    return {};
}

Status File::close() {
    // Ownership is given up before closing, so the handle is closed once even when CloseHandle
    // fails; a null handle counts as a success.
    HANDLE h = handle_.release();
    if (h && !CloseHandle(h)) return std::unexpected(fileError("close", path_, GetLastError()));
    return {};
}

} // namespace kalmera
