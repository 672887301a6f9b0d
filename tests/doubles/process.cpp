// Test helper: asks after, ends or measures one process of this Wine prefix by its id. The
// image's file name must match too: Wine hands out ids again at once, and an id alone could
// name one of Wine's own processes by then.
//   process.exe running <id> <image file name>   exit code 0: it runs
//   process.exe end <id> <image file name>       exit code 0: it was running and has ended
//   process.exe memory <id> <image file name>    prints its private bytes and working set as
//                                                GetProcessMemoryInfo gives them
//   process.exe modules <id> <image file name>   prints the file name of each module it has
//                                                loaded, one a line
#include <windows.h>
#include <psapi.h>

#include <cstdio>

#include <string>

namespace {

bool hasImage(HANDLE process, const std::wstring& name) {
    wchar_t path[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (!QueryFullProcessImageNameW(process, 0, path, &size)) return false;
    std::wstring image(path, size);
    image = image.substr(image.find_last_of(L"\\/") + 1);
    return CompareStringOrdinal(image.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool printMemory(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
        return false;
    std::printf("%llu %llu\n", static_cast<unsigned long long>(counters.PrivateUsage),
                static_cast<unsigned long long>(counters.WorkingSetSize));
    return true;
}

bool printModules(HANDLE process) {
    HMODULE modules[1024];
    DWORD needed = 0;
    if (!K32EnumProcessModulesEx(process, modules, sizeof modules, &needed, LIST_MODULES_ALL)) return false;
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 1024; ++i) {
        wchar_t name[MAX_PATH];
        if (K32GetModuleBaseNameW(process, modules[i], name, MAX_PATH)) std::printf("%ls\n", name);
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    const std::wstring command = argv[1];
    DWORD rights = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
    if (command == L"end") rights |= PROCESS_TERMINATE;
    if (command == L"memory" || command == L"modules") rights |= PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
    HANDLE process = OpenProcess(rights, FALSE, DWORD(_wtoi(argv[2])));
    if (!process) return 1;
    bool ok = hasImage(process, argv[3]) && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    if (ok && command == L"end")
        ok = TerminateProcess(process, 1) && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    if (ok && command == L"memory") ok = printMemory(process);
    if (ok && command == L"modules") ok = printModules(process);
    CloseHandle(process);
    return ok ? 0 : 1;
}
