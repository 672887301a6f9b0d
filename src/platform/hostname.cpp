/*
 * Asks Windows for the name's length, then for the name itself.
 */
#include "platform/hostname.h"

#include "platform/text.h"

#include <windows.h>

namespace kalmera {

std::string physicalHostName() {
    DWORD size = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
    if (size == 0) return {};
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return {};
    // Success leaves size without the terminating null: for "pc1", 4 becomes 3.
    name.resize(size);
    return narrow(name);
}

} // namespace kalmera
