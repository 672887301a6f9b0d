// Test helper: reads a Windows shortcut through the shell's own IShellLinkW, as Explorer would,
// and prints what it holds as one JSON object.
//   linkreader.exe <file.lnk>
#include "json_line.h"

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    // A free-threaded apartment makes no window: under Wine a window waits for a desktop, and
    // a test may run this beside a virtual one.
    if (argc < 2 || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))) ||
        FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) ||
        FAILED(file->Load(argv[1], STGM_READ)))
        return 1;
    wchar_t target[MAX_PATH] = L"", arguments[INFOTIPSIZE] = L"", folder[MAX_PATH] = L"", icon[MAX_PATH] = L"";
    wchar_t description[INFOTIPSIZE] = L"";
    int iconIndex = -1;
    link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
    link->GetArguments(arguments, INFOTIPSIZE);
    link->GetWorkingDirectory(folder, MAX_PATH);
    link->GetIconLocation(icon, MAX_PATH, &iconIndex);
    link->GetDescription(description, INFOTIPSIZE);
    const std::string line =
        "{\"target\":" + jsonString(utf8(target)) + ",\"arguments\":" + jsonString(utf8(arguments)) +
        ",\"working_folder\":" + jsonString(utf8(folder)) + ",\"icon\":" + jsonString(utf8(icon)) +
        ",\"icon_index\":" + std::to_string(iconIndex) + ",\"description\":" + jsonString(utf8(description)) + "}\n";
    fwrite(line.data(), 1, line.size(), stdout);
    file->Release();
    link->Release();
    CoUninitialize();
    return 0;
}
