// Runs downloadOfficialRustDesk against the mock and prints the seconds the measured run
// took, the bytes it wrote, and the process's private bytes when idle and at their peak.
// A first run warms up: the one-time set-up of WinHTTP and TLS (the certificate store above
// all) then counts as idle, not as the cost of streaming.
//   download_bench.exe <empty folder to use as ProgramFiles>
#include "core/layout.h"
#include "platform/files.h"
#include "rustdesk/download.h"

#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>

static unsigned long long privateBytes(bool peak) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                            sizeof counters);
    // PrivateUsage reads 0 under Wine; the commit charge and its peak are the same figure there.
    return peak ? counters.PeakPagefileUsage : counters.PagefileUsage;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    SetEnvironmentVariableW(L"ProgramFiles", argv[1]);
    (void)kalmera::createFolders(kalmera::installDir());
    (void)kalmera::downloadOfficialRustDesk();
    (void)kalmera::removeFile(kalmera::managedRustDesk());
    unsigned long long idle = privateBytes(false);
    auto started = std::chrono::steady_clock::now();
    auto done = kalmera::downloadOfficialRustDesk();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().text.c_str());
        return 1;
    }
    auto size = kalmera::fileStatus(kalmera::managedRustDesk());
    std::printf("%.3f %llu %llu %llu\n", seconds, (unsigned long long)(size ? size->size : 0), idle,
                privateBytes(true));
    return 0;
}
