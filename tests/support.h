// Shared fixtures for the unit tests that run under Wine.
#pragma once

#include "platform/files.h"
#include "platform/text.h"

#include <boost/json.hpp>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kalmera::testing {

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, std::optional<std::string> value) : name_(widen(name)) {
        wchar_t buffer[32768];
        DWORD n = GetEnvironmentVariableW(name_.c_str(), buffer, 32768);
        if (n) old_ = std::wstring(buffer, n);
        SetEnvironmentVariableW(name_.c_str(), value ? widen(*value).c_str() : nullptr);
    }
    ~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

// Sets the user's "Local AppData" shell folder, which the launcher reads for its log and the
// unpacked RustDesk, for one scope (nullopt: no value at all; `expand`: a REG_EXPAND_SZ), and puts
// the value back as it was.
class ScopedLocalAppData {
public:
    explicit ScopedLocalAppData(std::optional<std::string> value, bool expand = false) {
        wchar_t buffer[2048];
        DWORD size = sizeof buffer - sizeof(wchar_t), type = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type,
                         buffer, &size) == ERROR_SUCCESS)
            old_ = {type, std::wstring(buffer)};
        set(value ? std::optional(std::pair{DWORD(expand ? REG_EXPAND_SZ : REG_SZ), widen(*value)}) : std::nullopt);
    }
    ~ScopedLocalAppData() { set(old_); }
    ScopedLocalAppData(const ScopedLocalAppData&) = delete;
    ScopedLocalAppData& operator=(const ScopedLocalAppData&) = delete;

private:
    static constexpr const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static constexpr const wchar_t* name = L"Local AppData";
    static void set(const std::optional<std::pair<DWORD, std::wstring>>& value) {
        if (!value) {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
            return;
        }
        RegSetKeyValueW(HKEY_CURRENT_USER, key, name, value->first, value->second.c_str(),
                        DWORD((value->second.size() + 1) * sizeof(wchar_t)));
    }
    std::optional<std::pair<DWORD, std::wstring>> old_;
};

// Makes `folder` (created if missing) the current folder for one scope.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::string& folder) {
        GetCurrentDirectoryW(MAX_PATH, old_);
        (void)createFolders(folder);
        SetCurrentDirectoryW(widen(folder).c_str());
    }
    ~ScopedCurrentFolder() { SetCurrentDirectoryW(old_); }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    wchar_t old_[MAX_PATH];
};

// This user's folder for temporary files, with its trailing separator.
inline std::string temporaryFolder() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) std::abort(); // never a folder relative to wherever the test runs
    return narrow({buffer, n});
}

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        static int counter = 0;
        path_ = temporaryFolder() + "kalmera-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++counter);
        CreateDirectoryW(widen(path_).c_str(), nullptr);
    }
    ~TempDir() { (void)removeTree(path_); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

inline std::string readAll(const std::string& path) {
    std::ifstream in(std::filesystem::path(widen(path)), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(std::filesystem::path(widen(path)), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The build tree, as CTest passes it.
inline std::string buildFolder() { return environmentVariable("KALMERA_BUILD_DIR"); }

// The folder that holds the test doubles (powershell.exe, rustdesk.exe, rundll32.exe, taskkill.exe).
inline std::string doublesFolder() { return buildFolder() + "\\tests\\doubles"; }

// A stand-in for a launcher about to install or remove itself: a double, so each program it
// starts under its own name (the elevated copy, the installed launcher) records its run.
inline void placeFakeLauncher(const std::string& path) {
    CopyFileW(widen(doublesFolder() + "\\taskkill.exe").c_str(), widen(path).c_str(), FALSE);
}

// What the doubles recorded: one object per run.
struct DoubleRun {
    std::string program;
    std::vector<std::string> args;
    std::string commandLine;
    unsigned long flags = 0;
    unsigned long show = 0;
    unsigned long pid = 0;
    std::string cwd; // the current folder it started in
    std::vector<std::string> enabledPrivileges; // of its token as it started
};

inline std::vector<DoubleRun> readDoubleLog(const std::string& path) {
    std::vector<DoubleRun> runs;
    std::istringstream lines(readAll(path));
    for (std::string line; std::getline(lines, line);) {
        boost::system::error_code ec;
        auto parsed = boost::json::parse(line, ec);
        if (ec || !parsed.is_object()) continue;
        const auto& o = parsed.as_object();
        DoubleRun run;
        run.program = std::string(o.at("program").as_string());
        for (const auto& a : o.at("args").as_array()) run.args.emplace_back(a.as_string());
        run.commandLine = std::string(o.at("command_line").as_string());
        run.flags = (unsigned long)o.at("flags").to_number<double>();
        run.show = (unsigned long)o.at("show").to_number<double>();
        run.pid = (unsigned long)o.at("pid").to_number<double>();
        if (o.contains("cwd")) run.cwd = std::string(o.at("cwd").as_string());
        if (o.contains("enabled_privileges"))
            for (const auto& p : o.at("enabled_privileges").as_array())
                run.enabledPrivileges.emplace_back(p.as_string());
        runs.push_back(std::move(run));
    }
    return runs;
}

// Whether the process is still running; a test ends the processes it started by their id.
inline bool isRunning(unsigned long pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

inline void endProcess(unsigned long pid) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!h) return;
    TerminateProcess(h, 1);
    WaitForSingleObject(h, 5000);
    CloseHandle(h);
}

// Ends the process when its image still has this file name: Wine hands ids out again at once.
inline void endProcessWithImageName(unsigned long pid, const std::wstring& name) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return;
    wchar_t path[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (QueryFullProcessImageNameW(h, 0, path, &size)) {
        std::wstring image(path, size);
        image = image.substr(image.find_last_of(L"\\/") + 1);
        if (CompareStringOrdinal(image.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) {
            TerminateProcess(h, 1);
            WaitForSingleObject(h, 5000);
        }
    }
    CloseHandle(h);
}

// Pending deletions that Windows carries out at the next restart, as Wine keeps them.
inline std::vector<std::wstring> pendingDeletions() {
    std::vector<std::wstring> paths;
    DWORD size = 0;
    RegGetValueW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                 L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size);
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    const wchar_t* value = buffer.data();
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                     L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, buffer.data(),
                     &size) != ERROR_SUCCESS)
        return paths;
    // Pairs of source and target; an empty target means deletion.
    std::vector<std::wstring> strings;
    for (const wchar_t* at = value; at < value + size / sizeof(wchar_t) && (*at || strings.size() % 2);
         at += wcslen(at) + 1)
        strings.emplace_back(at);
    for (size_t i = 0; i + 1 < strings.size(); i += 2)
        if (strings[i + 1].empty()) paths.push_back(strings[i]);
    return paths;
}

// Whether this process's token has the privilege enabled now.
inline bool privilegeEnabled(const wchar_t* name) {
    LUID luid{};
    HANDLE token = nullptr;
    if (!LookupPrivilegeValueW(nullptr, name, &luid) || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    PRIVILEGE_SET set{1, PRIVILEGE_SET_ALL_NECESSARY, {{luid, 0}}};
    BOOL enabled = FALSE;
    const bool asked = PrivilegeCheck(token, &set, &enabled);
    CloseHandle(token);
    return asked && enabled;
}

// A program started by the test and ended with the handle its start gave, which keeps every
// right whatever the process later refuses others.
class HeldChild {
public:
    explicit HeldChild(const std::string& program, const std::string& arguments = {}) {
        STARTUPINFOW startup{sizeof startup};
        std::wstring line = L"\"" + widen(program) + L"\" " + widen(arguments);
        if (CreateProcessW(widen(program).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &info_))
            CloseHandle(info_.hThread);
    }
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;
    ~HeldChild() {
        if (!info_.hProcess) return;
        TerminateProcess(info_.hProcess, 1);
        WaitForSingleObject(info_.hProcess, 5000);
        CloseHandle(info_.hProcess);
    }
    explicit operator bool() const { return info_.hProcess != nullptr; }
    unsigned long id() const { return info_.dwProcessId; }
    bool running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
    // Waits until another process is refused `rights` on it, as its settings asked.
    bool awaitRefusing(unsigned long rights) const {
        for (int i = 0; i < 100; ++i, Sleep(100)) {
            HANDLE other = OpenProcess(rights, FALSE, info_.dwProcessId);
            if (!other) return GetLastError() == ERROR_ACCESS_DENIED;
            CloseHandle(other);
        }
        return false;
    }

private:
    PROCESS_INFORMATION info_{};
};

// Puts the doubles first on PATH and gives them a fresh log for one scope; with names
// given, only those doubles are on the path.
class DoublesOnPath {
public:
    explicit DoublesOnPath(const std::vector<std::string>& only = {})
        : log_(dir_ / "doubles.log"), path_("PATH", searchFolder(only) + ";" + currentPath()),
          logEnv_("KALMERA_DOUBLE_LOG", log_) {}
    // RustDesk's main process runs until it is ended, and would count as an open window for
    // every later test: what this scope's doubles left running goes with it.
    ~DoublesOnPath() {
        for (const auto& run : runs())
            if (run.program.starts_with("RUSTDESK")) endProcessWithImageName(run.pid, L"rustdesk.exe");
    }
    std::vector<DoubleRun> runs() const { return readDoubleLog(log_); }
    // The runs once at least one is recorded, or none after ten seconds: a child started
    // without waiting (an elevated copy, the installed launcher) records itself later.
    std::vector<DoubleRun> awaitRuns() const {
        std::vector<DoubleRun> found;
        for (int i = 0; i < 100 && (found = runs()).empty(); ++i) Sleep(100);
        return found;
    }
    const std::string& log() const { return log_; }
    // The runs of the program that a packed double unpacked and started, once one has recorded itself.
    std::vector<DoubleRun> awaitUnpackedRuns(const std::string& program) const {
        std::vector<DoubleRun> found;
        for (int i = 0; i < 100; ++i, Sleep(100)) {
            found.clear();
            for (auto& run : runs())
                if (run.program == program + "-INNER") found.push_back(run);
            if (!found.empty()) break;
        }
        return found;
    }

private:
    static std::string currentPath() { return environmentVariable("PATH"); }
    std::string searchFolder(const std::vector<std::string>& only) const {
        if (only.empty()) return doublesFolder();
        for (const auto& name : only)
            CopyFileW(widen(doublesFolder() + "\\" + name + ".exe").c_str(), widen(dir_ / (name + ".exe")).c_str(),
                      FALSE);
        return dir_.path();
    }
    TempDir dir_;
    std::string log_;
    ScopedEnv path_;
    ScopedEnv logEnv_;
};

} // namespace kalmera::testing
