/*
 * Limits where the process finds DLLs and loads system ones on demand.
 */
#include "platform/systemdll.h"

#include "platform/known_folders.h"
#include "platform/startup.h"
#include "platform/text.h"

namespace kalmera {

void restrictDllSearchToSystem32() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

void workInSystem32() {
    if (const std::string folder = systemFolder(); !folder.empty()) SetCurrentDirectoryW(widen(folder).c_str());
}

HMODULE LazyDll::module() {
    // A failed load is kept as well: later calls return null without another try.
    std::call_once(once_, [this] { module_ = LoadLibraryExW(name_, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); });
    return module_;
}

} // namespace kalmera
