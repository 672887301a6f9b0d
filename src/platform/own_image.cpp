/*
 * Opens an executable's file and proves that the open handle, not merely its path, is the image
 * this process runs. `openOwnImage` holds the file first and checks it afterwards, so the answer
 * concerns the very handle it returns. The check compares NT device paths, or volume and file
 * index when the image's name comes in drive form.
 */
#include "platform/own_image.h"

#include "platform/handle.h"
#include "platform/text.h"
#include "platform/winerror.h"

#include <windows.h>
#include <psapi.h>

namespace kalmera {

namespace {

std::wstring finalPath(HANDLE file, DWORD form) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(file, path.data(), DWORD(path.size()), form);
        if (n == 0) return {};
        // On success `n` leaves out the terminator and is below the size; otherwise it is the size
        // needed, terminator included, so the next pass fits.
        if (n < path.size()) return path.substr(0, n);
        path.resize(n);
    }
}

std::wstring mappedImagePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            K32GetMappedFileNameW(GetCurrentProcess(), GetModuleHandleW(nullptr), path.data(), DWORD(path.size()));
        if (n == 0) return {};
        // A cut-off name shows only as a full buffer, so 259 characters or more out of 260 counts
        // as cut and the buffer doubles to 520.
        if (n < path.size() - 1) return path.substr(0, n);
        path.resize(path.size() * 2);
    }
}

// Wine names the image by a drive path, and one file may lie under two drives (C: and Z:):
// the same file is the same volume and index.
bool sameFile(HANDLE file, const std::wstring& path) {
    // Asking only for attributes and sharing everything lets this open succeed beside handles that
    // others hold on the file.
    UniqueHandle other(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
    BY_HANDLE_FILE_INFORMATION a, b;
    return other && GetFileInformationByHandle(file, &a) && GetFileInformationByHandle(other.get(), &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

} // namespace

bool isRunningImage(const File& file) {
    const std::wstring mapped = mappedImagePath();
    // Windows names both "\Device\HarddiskVolume3\..."; Wine names the image "\??\C:\...".
    constexpr std::wstring_view dosPrefix = L"\\??\\";
    if (mapped.starts_with(dosPrefix)) return sameFile(file.handle(), L"\\\\?\\" + mapped.substr(dosPrefix.size()));
    // Without the empty test, two failed lookups would compare equal and pass as a match.
    return !mapped.empty() && equalIgnoringCase(mapped, finalPath(file.handle(), VOLUME_NAME_NT));
}

Expected<OwnImage> holdImageFile(std::string_view path) {
    auto file = File::openHeld(path);
    if (!file) return std::unexpected(file.error());
    return OwnImage{std::string(path), std::move(*file)};
}

Expected<OwnImage> openOwnImage() {
    auto path = ownExecutablePath();
    if (!path) return std::unexpected(path.error());
    auto image = holdImageFile(*path);
    if (!image) return image;
    if (!isRunningImage(image->file)) return fail(*path + ": il file non è più quello in esecuzione");
    return image;
}

} // namespace kalmera
