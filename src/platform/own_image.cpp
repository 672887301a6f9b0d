#include "platform/own_image.h"

#include "platform/handle.h"
#include "platform/text.h"
#include "platform/winerror.h"

#include <windows.h>
#include <psapi.h>

#include <cstring>

namespace kalmera {

namespace {

std::wstring finalPath(HANDLE file) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(file, path.data(), DWORD(path.size()), VOLUME_NAME_NT);
        if (n == 0) return {};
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

// Names say nothing of identity: the mapped name is the one the image was opened by (8.3
// components, another drive letter for the same volume), so the two files are compared by volume
// and file ID. Some network servers give every file the ID 0, which proves nothing: their final
// paths decide then.
bool sameFile(HANDLE a, HANDLE b) {
    FILE_ID_INFO first, second;
    if (!GetFileInformationByHandleEx(a, FileIdInfo, &first, sizeof first) ||
        !GetFileInformationByHandleEx(b, FileIdInfo, &second, sizeof second) ||
        first.VolumeSerialNumber != second.VolumeSerialNumber)
        return false;
    constexpr FILE_ID_128 none{};
    if (memcmp(&first.FileId, &none, sizeof none) != 0)
        return memcmp(&first.FileId, &second.FileId, sizeof first.FileId) == 0;
    const std::wstring path = finalPath(a);
    return !path.empty() && equalIgnoringCase(path, finalPath(b));
}

} // namespace

std::string imageOpenPath(std::string_view mapped) {
    // Wine names the image "\??\C:\..."; Windows "\Device\HarddiskVolume3\...".
    if (mapped.starts_with("\\??\\")) return "\\\\?\\" + std::string(mapped.substr(4));
    if (mapped.starts_with("\\Device\\")) return "\\\\?\\GLOBALROOT" + std::string(mapped);
    return {};
}

bool isRunningImage(const File& file) {
    const std::string path = imageOpenPath(narrow(mappedImagePath()));
    if (path.empty()) return false;
    UniqueHandle mapped(CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
    return mapped && sameFile(file.handle(), mapped.get());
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
