// Test helper: waits for a message box with the given caption, appends its caption and
// text to a file as one JSON line, and presses its OK button, as a user would.
//   boxreader.exe <caption> <output file> [seconds to wait, default 120]
#include "json_line.h"

#include <windows.h>

#include <string>

namespace {

struct Search {
    std::wstring caption;
    HWND found = nullptr;
};

BOOL CALLBACK visit(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    wchar_t className[64], title[256];
    GetClassNameW(window, className, 64);
    GetWindowTextW(window, title, 256);
    if (std::wstring(className) == L"#32770" && search->caption == title && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    Search search{argv[1]};
    DWORD limit = argc > 3 ? DWORD(_wtoi(argv[3])) * 1000 : 120000;
    for (DWORD waited = 0; !search.found && waited < limit; waited += 100) {
        EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(100);
    }
    if (!search.found) return 1;

    wchar_t text[4096] = L"";
    GetDlgItemTextW(search.found, 0xFFFF, text, 4096); // the message box's text control
    // Whether setup's progress window still stood when the box came: it must be gone first.
    const bool progressWindow = FindWindowW(L"KalmeraSetupProgress", nullptr) != nullptr;
    std::string line = "{\"caption\":" + jsonString(utf8(argv[1])) + ",\"text\":" + jsonString(utf8(text)) +
                       ",\"progress_window\":" + (progressWindow ? "true" : "false") + "}\n";
    HANDLE out = CreateFileW(argv[2], FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    DWORD written;
    WriteFile(out, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(out);

    PostMessageW(search.found, WM_COMMAND, IDOK, 0);
    return 0;
}
