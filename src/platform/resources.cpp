/*
 * Reads resources out of the running executable and rebuilds an icon file from the separate pieces
 * Windows stores. An icon group is a directory whose entries name each image by resource id, while
 * a file's entries give the image's offset; iconFile translates one into the other, fetching each
 * image through the same lookup that resourceBytes uses.
 */
#include "platform/resources.h"

#include "platform/winerror.h"

#include <windows.h>

#include <cstring>

namespace kalmera {

namespace {

constexpr size_t directorySize = 6; // reserved, type, count: the same in a group and in a file
constexpr size_t groupEntrySize = 14; // ends with the image's resource id
constexpr size_t fileEntrySize = 16; // ends with the image's offset in the file

Expected<std::span<const char>> resourceOf(int id, const wchar_t* type) {
    HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
    if (!info) return std::unexpected(lastError());
    HGLOBAL loaded = LoadResource(nullptr, info);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    // Nothing is freed: the pointer leads into the executable's own mapped image.
    if (!data) return std::unexpected(lastError());
    return std::span<const char>(static_cast<const char*>(data), SizeofResource(nullptr, info));
}

} // namespace

Expected<std::span<const char>> resourceBytes(int id) { return resourceOf(id, MAKEINTRESOURCEW(10) /* RT_RCDATA */); }

Expected<std::string> iconFile(int groupId) {
    auto group = resourceOf(groupId, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    if (!group) return std::unexpected(group.error());
    // The count stays 0 for a group too short to hold it, and the next check then fails on the 6
    // directory bytes alone. With 3 images it demands 6 + 14 * 3 = 48 bytes.
    WORD count = 0;
    if (group->size() >= directorySize) std::memcpy(&count, group->data() + 4, sizeof count);
    if (group->size() < directorySize + groupEntrySize * count) return fail("gruppo di icone incompleto");

    std::string directory(group->data(), directorySize), images;
    for (WORD i = 0; i < count; ++i) {
        const char* entry = group->data() + directorySize + groupEntrySize * i;
        WORD id;
        std::memcpy(&id, entry + 12, sizeof id);
        auto image = resourceOf(id, MAKEINTRESOURCEW(3) /* RT_ICON */);
        if (!image) return std::unexpected(image.error());
        const DWORD size = DWORD(image->size());
        // Offsets count from the start of the file, past the whole directory. With 2 images the
        // first lies at 6 + 16 * 2 = 38; if it has 100 bytes, the second lies at 138.
        const DWORD offset = DWORD(directorySize + fileEntrySize * count + images.size());
        directory.append(entry, 8); // width, height, colours, reserved, planes, bits per pixel
        directory.append(reinterpret_cast<const char*>(&size), sizeof size);
        directory.append(reinterpret_cast<const char*>(&offset), sizeof offset);
        images.append(image->data(), image->size());
    }
    return directory + images;
}

} // namespace kalmera
