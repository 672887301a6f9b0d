// What every stand-in does alike: read its settings, record its run, write its output.
#pragma once

#include "json_line.h"

#include <windows.h>
#include <aclapi.h>
#include <tlhelp32.h>

#include <cwctype>
#include <string>

inline std::wstring env(const std::wstring& name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name.c_str(), buffer, 32768);
    return n && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

// The whole file, shared with every writer; empty when it cannot be read.
inline std::string readWhole(const std::wstring& path) {
    std::string content;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return content;
    char buffer[4096];
    DWORD got;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got) content.append(buffer, got);
    CloseHandle(h);
    return content;
}

inline std::wstring ownPath() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// The file name without folder and extension, as it is spelled.
inline std::wstring ownFileName() {
    std::wstring name = ownPath();
    name = name.substr(name.find_last_of(L"\\/") + 1);
    return name.substr(0, name.find_last_of(L'.'));
}

inline std::wstring ownName() {
    std::wstring name = ownFileName();
    for (auto& c : name) c = wchar_t(std::towupper(c));
    return name;
}

// The process that started this one, so a test can end a program it did not start itself.
inline DWORD parentProcessId() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{sizeof entry};
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

// The start of this run's log line: program, arguments, command line, start-up flags, ids.
// The caller adds any fields of its own and the closing brace.
inline std::string runFields(const std::string& programTag, int argc, wchar_t** argv) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    std::string line = programTag + "\"args\":[";
    for (int i = 1; i < argc; ++i) line += (i > 1 ? "," : "") + jsonString(utf8(argv[i]));
    line += "],\"command_line\":" + jsonString(utf8(GetCommandLineW()));
    line += ",\"flags\":" + std::to_string(si.dwFlags) + ",\"show\":" + std::to_string(si.wShowWindow);
    line += ",\"pid\":" + std::to_string(GetCurrentProcessId());
    line += ",\"parent_pid\":" + std::to_string(parentProcessId());
    wchar_t folder[MAX_PATH * 2];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH * 2, folder);
    line += ",\"cwd\":" + jsonString(utf8(std::wstring(folder, length < MAX_PATH * 2 ? length : 0)));
    // The variables that load a profiler DLL into a .NET program such as Windows PowerShell.
    line += ",\"profiler\":{";
    bool first = true;
    for (const wchar_t* name : {L"COR_ENABLE_PROFILING", L"COR_PROFILER", L"COR_PROFILER_PATH"}) {
        if (std::wstring value = env(name); !value.empty()) {
            line += (first ? "" : ",") + jsonString(utf8(name)) + ":" + jsonString(utf8(value));
            first = false;
        }
    }
    line += "}";
    // What it was given of its parent's privileges: a child inherits their state.
    line += ",\"enabled_privileges\":[";
    first = true;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
        std::string buffer(size, '\0');
        if (size && GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
            const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
            for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
                if (!(privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED)) continue;
                wchar_t name[128];
                DWORD length = 128;
                LUID luid = privileges->Privileges[i].Luid;
                if (!LookupPrivilegeNameW(nullptr, &luid, name, &length)) continue;
                line += (first ? "" : ",") + jsonString(utf8(std::wstring(name, length)));
                first = false;
            }
        }
        CloseHandle(token);
    }
    line += "]";
    return line;
}

// Counts earlier runs of this program in the log, then appends this one.
inline int record(const std::string& line, const std::string& programTag) {
    std::wstring logPath = env(L"KALMERA_DOUBLE_LOG");
    if (logPath.empty()) return 1;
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

inline void write(DWORD stream, const std::wstring& text, DWORD dripMs = 0) {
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

inline DWORD milliseconds(const std::wstring& value, DWORD otherwise) {
    return value.empty() ? otherwise : std::stoul(value);
}

// Others may open this process for `rights` only: 0 as another user's process is to a run without
// the debug privilege, queries and SYNCHRONIZE alone as an elevated one is to the user.
inline void leaveToOthers(DWORD rights) {
    BYTE buffer[256];
    PACL acl = reinterpret_cast<PACL>(buffer);
    InitializeAcl(acl, sizeof buffer, ACL_REVISION);
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    if (rights) AddAccessAllowedAce(acl, ACL_REVISION, rights, everyone);
    SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
    FreeSid(everyone);
}

// Writes the texts the settings name, pauses and gives the exit code they name:
//   <prefix>STDOUT / STDERR   text to write (after OUTPUT_FROM_RUN runs, if set)
//   <prefix>REPEAT            how many times to write the standard output text
//   <prefix>OUTPUT_FROM_RUN   first run (1-based) that writes the texts
//   <prefix>DRIP_MS           pause before each byte of the standard output text
//   <prefix>SLEEP_MS          pause before ending
//   <prefix>EXIT              exit code
//   <prefix>REFUSE            "end": others cannot end it; "open": others cannot even open it
inline int behaveAsSet(const std::wstring& prefix, int run) {
    if (std::wstring refuse = env(prefix + L"REFUSE"); refuse == L"end")
        leaveToOthers(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
    else if (refuse == L"open")
        leaveToOthers(0);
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
