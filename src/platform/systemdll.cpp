#include "platform/systemdll.h"

#include "platform/startup.h"

namespace kalmera {

void restrictDllSearchToSystem32() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

HMODULE LazyDll::module() {
    std::call_once(once_, [this] { module_ = LoadLibraryExW(name_, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); });
    return module_;
}

} // namespace kalmera
