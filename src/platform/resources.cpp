#include "platform/resources.h"

#include "platform/winerror.h"

#include <windows.h>

namespace kalmera {

Expected<std::span<const char>> resourceBytes(int id) {
    HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!info) return std::unexpected(lastError());
    HGLOBAL loaded = LoadResource(nullptr, info);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return std::unexpected(lastError());
    return std::span<const char>(static_cast<const char*>(data), SizeofResource(nullptr, info));
}

} // namespace kalmera
