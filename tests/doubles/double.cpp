// A stand-in for a Windows program the launcher starts (powershell.exe, rustdesk.exe,
// rundll32.exe, taskkill.exe). It appends what it was given to the file named by
// KALMERA_DOUBLE_LOG, one JSON line per run, then behaves as the environment says:
//   KALMERA_DOUBLE_<NAME>_STDOUT / _STDERR   text to write (after _OUTPUT_FROM_RUN runs, if set)
//   KALMERA_DOUBLE_<NAME>_REPEAT             how many times to write the standard output text
//   KALMERA_DOUBLE_<NAME>_OUTPUT_FROM_RUN    first run (1-based) that writes the texts
//   KALMERA_DOUBLE_<NAME>_SLEEP_MS           pause before ending
//   KALMERA_DOUBLE_<NAME>_START_DELAY_MS     pause before anything else, as a slow start
//   KALMERA_DOUBLE_<NAME>_EXIT               exit code
// <NAME> is the program's own file name without extension, in capitals.
#include "json_line.h"

#include <windows.h>

#include <cwctype>
#include <string>

namespace {

std::wstring env(const std::wstring& name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name.c_str(), buffer, 32768);
    return n && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}


std::wstring ownName() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    name = name.substr(0, name.find_last_of(L'.'));
    for (auto& c : name) c = wchar_t(std::towupper(c));
    return name;
}

// Counts earlier runs of this program in the log, then appends this one.
int record(const std::wstring& logPath, const std::string& line, const std::string& programTag) {
    HANDLE h = CreateFileW(logPath.c_str(), FILE_APPEND_DATA | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    std::string content;
    char buffer[4096];
    DWORD got;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got) content.append(buffer, got);
    int runs = 1;
    for (size_t at = content.find(programTag); at != std::string::npos; at = content.find(programTag, at + 1)) ++runs;
    DWORD written;
    WriteFile(h, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(h);
    return runs;
}

void write(DWORD stream, const std::wstring& text) {
    std::string bytes = utf8(text);
    DWORD written;
    WriteFile(GetStdHandle(stream), bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring name = ownName();
    const std::wstring prefix = L"KALMERA_DOUBLE_" + name + L"_";

    if (std::wstring ms = env(prefix + L"START_DELAY_MS"); !ms.empty()) Sleep(DWORD(std::stoul(ms)));

    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);

    std::string programTag = "{\"program\":" + jsonString(utf8(name)) + ",";
    std::string line = programTag + "\"args\":[";
    for (int i = 1; i < argc; ++i) line += (i > 1 ? "," : "") + jsonString(utf8(argv[i]));
    line += "],\"command_line\":" + jsonString(utf8(GetCommandLineW()));
    line += ",\"flags\":" + std::to_string(si.dwFlags) + ",\"show\":" + std::to_string(si.wShowWindow);
    line += ",\"pid\":" + std::to_string(GetCurrentProcessId()) + "}\n";

    int run = 1;
    if (std::wstring log = env(L"KALMERA_DOUBLE_LOG"); !log.empty()) run = record(log, line, programTag);

    std::wstring from = env(prefix + L"OUTPUT_FROM_RUN");
    if (from.empty() || run >= std::stoi(from)) {
        std::wstring repeat = env(prefix + L"REPEAT");
        for (int i = 0, n = repeat.empty() ? 1 : std::stoi(repeat); i < n; ++i)
            write(STD_OUTPUT_HANDLE, env(prefix + L"STDOUT"));
        write(STD_ERROR_HANDLE, env(prefix + L"STDERR"));
    }
    if (std::wstring ms = env(prefix + L"SLEEP_MS"); !ms.empty()) Sleep(DWORD(std::stoul(ms)));
    std::wstring code = env(prefix + L"EXIT");
    return code.empty() ? 0 : std::stoi(code);
}
