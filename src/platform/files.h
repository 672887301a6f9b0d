#pragma once

#include "base/error.h"
#include "platform/clock.h"
#include "platform/handle.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

struct FileStatus {
    bool isFolder = false;
    std::uint64_t size = 0;
    SystemTime modified = 0; // last written
};

// Fails for a missing file, denied access or a malformed path.
Expected<FileStatus> fileStatus(std::string_view path);

// The status query succeeds and names something other than a folder. Nothing else is
// checked: whatever passes is worth trying to start.
bool isProgramFile(std::string_view path);

// The bytes of every file in `folder` and its subfolders; 0 when there is none.
std::uint64_t treeSize(std::string_view folder);

// Creates the folder and every missing parent; an existing folder is fine.
Status createFolders(std::string_view path);

// Creates or truncates the file and writes all of `bytes`.
Status writeFile(std::string_view path, std::span<const char> bytes);

// At most `limit` bytes from the start of the file.
Expected<std::string> readFile(std::string_view path, size_t limit);

// Writes `bytes` to a new file beside `path` and flushes it to the disk; returns the new
// file's path. On failure no new file is left.
Expected<std::string> writeNewFileBeside(std::string_view path, std::span<const char> bytes);

// Writes `bytes` to a new file beside `path`, flushes it to the disk and moves it over `path`:
// a reader meets the old content or the new, never a cut file. On failure `path` is left as
// it was and the new file is removed.
Status replaceFileWhole(std::string_view path, std::span<const char> bytes);

// One entry of a folder as listed; a link (a junction, a symbolic link) is never taken for what
// it points to.
struct FolderEntry {
    std::string path;
    std::string name;
    bool isFolder = false;
    bool isLink = false;
};

// The entries of `folder` but "." and "..", hidden and system ones included; none when it
// cannot be read.
std::vector<FolderEntry> folderEntries(std::string_view folder);

// Whether both files can be read and hold the same bytes.
bool sameFileContent(std::string_view a, std::string_view b);

// Deletes a file (a read-only one too) or an empty folder.
Status removeFile(std::string_view path);

// Asks Windows to delete the file or empty folder at the next restart (administrators only).
void removeAtRestart(std::string_view path);

// Deletes the folder with everything in it, as far as it can; true once the folder is gone.
bool removeTree(std::string_view folder);

// Asks Windows to delete, at the next restart, every file in the folder, then each subfolder
// and then the folder itself: the order in which the deletions can succeed.
void removeTreeAtRestart(std::string_view folder);

// Renames every file under `folder` (links aside) into the folder `trash`, as far as it can: a
// running program moves too, a file held open without sharing stays where it is.
void moveFilesOut(std::string_view folder, std::string_view trash);

// Drops from the deletions and renames Windows will carry out at the next restart those whose
// source is `folder` or lies inside it; every other entry stays as it was (administrators only).
void forgetRestartDeletionsUnder(std::string_view folder);

// Creates a folder whose own access list lets only administrators and the system change it.
// That alone does not protect it: whoever may delete inside the parent can rename it away, so
// the parent must be one the user cannot change either (Program Files).
Status createAdminOnlyFolder(std::string_view path);

// Renames, replacing a file already at `to`, written through to the disk.
Status renameReplacing(std::string_view from, std::string_view to);

// Renames, written through to the disk; fails when something is at `to` already.
Status renameFile(std::string_view from, std::string_view to);

// Whether `path` can be opened for deletion, sharing everything: false while another program
// holds it without letting it be deleted (a scanner still reading what was just written).
bool openableForDelete(std::string_view path);

// The running executable's full path.
Expected<std::string> ownExecutablePath();

// The value of an environment variable; empty when unset.
std::string environmentVariable(std::string_view name);

// An open file; writes fail with the file operation's error text.
class File {
public:
    static Expected<File> openForReading(std::string_view path);
    // For reading, sharing it for reading only: while it is held Windows refuses to rename,
    // delete or write the file.
    static Expected<File> openHeld(std::string_view path);
    static Expected<File> createOrTruncate(std::string_view path);
    // Fails when the file exists.
    static Expected<File> createNew(std::string_view path);

    // Reads up to buffer.size() bytes; 0 at the end.
    Expected<size_t> read(std::span<char> buffer);
    Status write(std::span<const char> bytes);
    // Waits until what was written is on the disk.
    Status flush();
    Status close();

    // Writes all that `read` gives (0 at its end) through one fixed buffer and flushes it to
    // the disk, then closes the file whatever happened; a read, write or flush failure comes
    // before a failure to close.
    Status writeAllFrom(const std::function<Expected<size_t>(std::span<char>)>& read);

    // Reads from the start again.
    Status rewind();
    // For the system's questions about the open file.
    void* handle() const { return handle_.get(); }

private:
    File(UniqueHandle handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}
    UniqueHandle handle_;
    std::string path_;
};

} // namespace kalmera
