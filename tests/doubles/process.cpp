// Test helper: asks after, or ends, one process of this Wine prefix by its id. The image's
// file name must match too: Wine hands out ids again at once, and an id alone could name
// one of Wine's own processes by then.
//   process.exe running <id> <image file name>   exit code 0: it runs
//   process.exe end <id> <image file name>       exit code 0: it was running and has ended
#include <windows.h>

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

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    const std::wstring command = argv[1];
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                 DWORD(_wtoi(argv[2])));
    if (!process) return 1;
    bool ok = hasImage(process, argv[3]) && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    if (ok && command == L"end") ok = TerminateProcess(process, 1) && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ok ? 0 : 1;
}
