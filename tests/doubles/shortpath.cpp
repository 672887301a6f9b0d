// Test helper: prints the short (8.3) form Windows gives a path, as a ZIP opened from Explorer
// hands its extracted file to the program.
//   shortpath.exe <path>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetShortPathNameW(argv[1], path, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return int(GetLastError());
    char utf8[MAX_PATH * 6];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, path, int(n), utf8, sizeof utf8, nullptr, nullptr);
    DWORD written;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8, DWORD(bytes), &written, nullptr) ? 0 : 1;
}
