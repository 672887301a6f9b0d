// A stand-in for a Windows program the launcher starts (powershell.exe, rustdesk.exe,
// rundll32.exe, taskkill.exe). It appends what it was given to the file named by
// KALMERA_DOUBLE_LOG, one JSON line per run, then behaves as the environment says:
//   KALMERA_DOUBLE_<NAME>_STDOUT / _STDERR   text to write (after _OUTPUT_FROM_RUN runs, if set)
//   KALMERA_DOUBLE_<NAME>_REPEAT             how many times to write the standard output text
//   KALMERA_DOUBLE_<NAME>_OUTPUT_FROM_RUN    first run (1-based) that writes the texts
//   KALMERA_DOUBLE_<NAME>_SLEEP_MS           pause before ending
//   KALMERA_DOUBLE_<NAME>_START_DELAY_MS     pause before anything else, as a slow start
//   KALMERA_DOUBLE_<NAME>_EXIT               exit code
//   KALMERA_DOUBLE_<NAME>_DRIP_MS            pause before each byte of the standard output text
//   KALMERA_DOUBLE_<NAME>_PACKED             "1": shaped like RustDesk's released exe, a packer
//                                            (see runPacker)
//   KALMERA_DOUBLE_<NAME>_INNER_DELAY_MS     the packed program's pause before its output (400)
// <NAME> is the program's own file name without extension, in capitals.
#include "json_line.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cwctype>
#include <string>

namespace {

std::wstring env(const std::wstring& name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name.c_str(), buffer, 32768);
    return n && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

// The file name without folder and extension, as it is spelled.
std::wstring ownFileName() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    return name.substr(0, name.find_last_of(L'.'));
}

std::wstring ownName() {
    std::wstring name = ownFileName();
    for (auto& c : name) c = wchar_t(std::towupper(c));
    return name;
}

// The process that started this one, so a test can end a program it did not start itself.
DWORD parentProcessId() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{sizeof entry};
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

// Counts earlier runs of this program in the log, then appends this one.
int record(const std::wstring& logPath, const std::string& line, const std::string& programTag) {
    HANDLE h = CreateFileW(logPath.c_str(), FILE_APPEND_DATA | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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

void write(DWORD stream, const std::wstring& text, DWORD dripMs = 0) {
    std::string bytes = utf8(text);
    DWORD written;
    if (dripMs == 0) {
        WriteFile(GetStdHandle(stream), bytes.data(), DWORD(bytes.size()), &written, nullptr);
        return;
    }
    for (char c : bytes) {
        Sleep(dripMs);
        WriteFile(GetStdHandle(stream), &c, 1, &written, nullptr);
    }
}

long long fileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (long long)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

DWORD milliseconds(const std::wstring& value, DWORD otherwise) { return value.empty() ? otherwise : std::stoul(value); }

// As RustDesk's released exe does: prints lines of its own, unpacks the real program into
// %LOCALAPPDATA%\rustdesk, starts it with the same arguments, no window and its own standard
// handles inherited, and ends at once without waiting. The unpacked copy of this double
// then plays the real program, writing its output after the packer has gone.
int runPacker(int run) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder = env(L"LOCALAPPDATA") + L"\\rustdesk";
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring inner = folder + L"\\" + ownFileName() + L".exe";
    // Written only when it differs, and moved into place whole: an earlier start may be running it.
    if (fileSize(inner) == fileSize(self)) {
        write(STD_OUTPUT_HANDLE, L"skip " + inner + L"\n");
    } else {
        std::wstring temporary = inner + L"." + std::to_wstring(GetCurrentProcessId());
        if (CopyFileW(self, temporary.c_str(), FALSE))
            MoveFileExW(temporary.c_str(), inner.c_str(), MOVEFILE_REPLACE_EXISTING);
        DeleteFileW(temporary.c_str());
        write(STD_OUTPUT_HANDLE, L"writing " + inner + L"\n");
    }
    write(STD_OUTPUT_HANDLE, L"executing " + inner + L"\n");
    write(STD_OUTPUT_HANDLE, L"Windows version: 10.0\nis windows7: false\n");

    std::wstring line = L"\"" + inner + L"\"";
    const wchar_t* rest = GetCommandLineW();
    if (*rest == L'"')
        rest = wcschr(rest + 1, L'"') + 1;
    else
        while (*rest && *rest != L' ') ++rest;
    line += rest;
    SetEnvironmentVariableW(L"KALMERA_DOUBLE_INNER_RUN", std::to_wstring(run).c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(inner.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi))
        return 1;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring name = ownName();
    const std::wstring prefix = L"KALMERA_DOUBLE_" + name + L"_";
    const std::wstring innerRun = env(L"KALMERA_DOUBLE_INNER_RUN");
    const bool inner = !innerRun.empty();

    if (!inner) Sleep(milliseconds(env(prefix + L"START_DELAY_MS"), 0));

    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);

    // The unpacked program records itself under a name of its own, so runs count the packer's starts.
    std::string programTag = "{\"program\":" + jsonString(utf8(inner ? name + L"-INNER" : name)) + ",";
    std::string line = programTag + "\"args\":[";
    for (int i = 1; i < argc; ++i) line += (i > 1 ? "," : "") + jsonString(utf8(argv[i]));
    line += "],\"command_line\":" + jsonString(utf8(GetCommandLineW()));
    line += ",\"flags\":" + std::to_string(si.dwFlags) + ",\"show\":" + std::to_string(si.wShowWindow);
    line += ",\"pid\":" + std::to_string(GetCurrentProcessId());
    line += ",\"parent_pid\":" + std::to_string(parentProcessId()) + "}\n";

    int run = 1;
    if (std::wstring log = env(L"KALMERA_DOUBLE_LOG"); !log.empty()) run = record(log, line, programTag);
    if (inner) {
        run = std::stoi(innerRun);
        Sleep(milliseconds(env(prefix + L"INNER_DELAY_MS"), 400));
    } else if (env(prefix + L"PACKED") == L"1") {
        return runPacker(run);
    }

    std::wstring from = env(prefix + L"OUTPUT_FROM_RUN");
    if (from.empty() || run >= std::stoi(from)) {
        std::wstring repeat = env(prefix + L"REPEAT");
        for (int i = 0, n = repeat.empty() ? 1 : std::stoi(repeat); i < n; ++i)
            write(STD_OUTPUT_HANDLE, env(prefix + L"STDOUT"), milliseconds(env(prefix + L"DRIP_MS"), 0));
        write(STD_ERROR_HANDLE, env(prefix + L"STDERR"));
    }
    if (std::wstring ms = env(prefix + L"SLEEP_MS"); !ms.empty()) Sleep(DWORD(std::stoul(ms)));
    std::wstring code = env(prefix + L"EXIT");
    return code.empty() ? 0 : std::stoi(code);
}
