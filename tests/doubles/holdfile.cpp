// Test helper: holds a file open without sharing, as a scanner or an editor may, so that
// nothing can delete it, then lets it go. Prints "held" once it holds the file, so a test
// waits for that rather than guessing.
//   holdfile.exe <file> <milliseconds>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    HANDLE h = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &written, nullptr);
    Sleep(DWORD(_wtoi(argv[2])));
    CloseHandle(h);
    return 0;
}
