/*
 * Reads the system clock and writes points in time as text, for people in local time and for logs
 * in UTC. Both text functions split the 64-bit count back into a FILETIME and give an empty string
 * when Windows cannot convert it.
 */
#include "platform/clock.h"

#include <windows.h>

#include <cstdio>

namespace kalmera {

SystemTime systemTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return systemTime(now.dwHighDateTime, now.dwLowDateTime);
}

std::string localDate(SystemTime time) {
    // The low half comes first in a FILETIME; this undoes what systemTime joins.
    FILETIME utc{DWORD(std::uint64_t(time) & 0xFFFFFFFF), DWORD(std::uint64_t(time) >> 32)};
    SYSTEMTIME universal{}, local{};
    if (!FileTimeToSystemTime(&utc, &universal)) return {};
    // The null zone is the PC's current one. Should the conversion fail, the UTC day is given
    // instead.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) local = universal;
    char text[16];
    std::snprintf(text, sizeof text, "%02u/%02u/%04u", unsigned(local.wDay), unsigned(local.wMonth),
                  unsigned(local.wYear));
    return text;
}

std::string utcTimestamp(SystemTime time) {
    FILETIME utc{DWORD(std::uint64_t(time) & 0xFFFFFFFF), DWORD(std::uint64_t(time) >> 32)};
    SYSTEMTIME t{};
    if (!FileTimeToSystemTime(&utc, &t)) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned(t.wYear), unsigned(t.wMonth),
                  unsigned(t.wDay), unsigned(t.wHour), unsigned(t.wMinute), unsigned(t.wSecond),
                  unsigned(t.wMilliseconds));
    return text;
}

} // namespace kalmera
