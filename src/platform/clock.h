#pragma once

#include <cstdint>
#include <string>

namespace kalmera {

// A point in time as Windows keeps it for files and processes: 100-nanosecond steps since
// 1601, UTC.
using SystemTime = std::int64_t;

SystemTime systemTimeNow();

// Seconds since 1970 (UTC) as a SystemTime.
constexpr SystemTime fromUnixSeconds(std::int64_t seconds) { return (seconds + 11'644'473'600) * 10'000'000; }

// The day of `time` on this PC's calendar, as an Italian reads it: "17/12/2026".
std::string localDate(SystemTime time);

// `time` in UTC to the millisecond, as logs write it: "2026-12-17T09:05:03.042Z".
std::string utcTimestamp(SystemTime time);

// The time from the two halves of a FILETIME.
constexpr SystemTime systemTime(std::uint32_t high, std::uint32_t low) {
    return SystemTime((std::uint64_t(high) << 32) | low);
}

} // namespace kalmera
