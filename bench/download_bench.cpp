// Runs downloadOfficialRustDesk once against the mock and prints the seconds it took, the
// bytes it wrote, and the process's private bytes before and at their peak.
//   download_bench.exe <empty folder to use as ProgramFiles>
#include "core/layout.h"
#include "platform/files.h"
#include "platform/text.h"
#include "rustdesk/download.h"

#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>

static unsigned long long privateBytes(bool peak) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
    return peak ? counters.PeakPagefileUsage : counters.PrivateUsage;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    SetEnvironmentVariableW(L"ProgramFiles", argv[1]);
    (void)kalmera::createFolders(kalmera::installDir());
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
    std::printf("%.3f %llu %llu %llu\n", seconds, (unsigned long long)(size ? size->size : 0), idle, privateBytes(true));
    return 0;
}
