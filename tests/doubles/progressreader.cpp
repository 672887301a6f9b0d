// Test helper: follows the setup's progress window while it exists, appending each new
// state (its line, the bar's position, whether the bar is a marquee) to a file as one JSON
// line, saves one picture of the window as a BMP once the download shows progress, and
// appends {"gone":true} when the window has closed.
//   progressreader.exe <caption> <output file> <picture file> [seconds to wait, default 180]
#include "json_line.h"

#include <windows.h>
#include <commctrl.h>

#include <string>

namespace {

HWND child(HWND parent, const wchar_t* cls) { return FindWindowExW(parent, nullptr, cls, nullptr); }

void append(const wchar_t* file, const std::string& line) {
    HANDLE out = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    DWORD written;
    WriteFile(out, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(out);
}

// The window as the screen shows it, in a 32-bit top-down BMP.
void savePicture(HWND window, const wchar_t* file) {
    RECT r;
    GetWindowRect(window, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);
    BITMAPINFOHEADER info{sizeof info, width, -height, 1, 32, BI_RGB};
    std::string pixels(size_t(width) * height * 4, '\0');
    GetDIBits(memory, bitmap, 0, UINT(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    BITMAPFILEHEADER header{0x4D42, DWORD(sizeof(BITMAPFILEHEADER) + sizeof info + pixels.size()), 0, 0,
                            DWORD(sizeof(BITMAPFILEHEADER) + sizeof info)};
    HANDLE out = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    WriteFile(out, &header, sizeof header, &written, nullptr);
    WriteFile(out, &info, sizeof info, &written, nullptr);
    WriteFile(out, pixels.data(), DWORD(pixels.size()), &written, nullptr);
    CloseHandle(out);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    const DWORD limit = argc > 4 ? DWORD(_wtoi(argv[4])) * 1000 : 180000;
    HWND window = nullptr;
    for (DWORD waited = 0; !window && waited < limit; waited += 50) {
        window = FindWindowW(L"KalmeraSetupProgress", argv[1]);
        if (!window) Sleep(50);
    }
    if (!window) return 1;

    std::string last;
    bool pictured = false;
    while (IsWindow(window)) {
        wchar_t text[512] = L"";
        HWND label = child(window, L"Static");
        GetWindowTextW(label, text, 512);
        HWND bar = child(window, PROGRESS_CLASSW);
        const int position = int(SendMessageW(bar, PBM_GETPOS, 0, 0));
        const bool marquee = (GetWindowLongW(bar, GWL_STYLE) & PBS_MARQUEE) != 0;
        const DWORD classStyle = GetClassLongW(window, GCL_STYLE);
        // A window being destroyed reads as nothing (a class style of 0 has no CS_NOCLOSE), and
        // loses its line and bar before itself: such a sample tells nothing of the window and is
        // dropped.
        if (classStyle == 0 || !label || !bar || !IsWindow(window)) {
            Sleep(50);
            continue;
        }
        const bool hasCloseBox = (classStyle & CS_NOCLOSE) == 0;
        std::string line = "{\"text\":" + jsonString(utf8(text)) + ",\"position\":" + std::to_string(position) +
                           ",\"marquee\":" + (marquee ? "true" : "false") +
                           ",\"close_enabled\":" + (hasCloseBox ? "true" : "false") + "}\n";
        if (line != last) append(argv[2], line);
        last = line;
        if (!pictured && !marquee && position > 0) {
            Sleep(300); // let the window paint its new state
            savePicture(window, argv[3]);
            pictured = true;
        }
        Sleep(50);
    }
    append(argv[2], "{\"gone\":true}\n");
    return 0;
}
