// Test helper: renames a file from the Windows side, as a program of the user's would, and
// exits with the error Windows gave (0 when the rename was done).
//   movefile.exe <from> <to>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    return MoveFileW(argv[1], argv[2]) ? 0 : int(GetLastError());
}
