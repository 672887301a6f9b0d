// A stand-in for RustDesk, shaped like the real program. It records each run as the other
// doubles do and takes their settings (behaveAsSet) for "--get-id", and these of its own
// (KALMERA_DOUBLE_RUSTDESK_...):
//   PACKED           "1": shaped like RustDesk's released exe, a packer (see runPacker)
//   INNER_DELAY_MS   the unpacked program's pause before its "--get-id" output (400); the
//                    unpacked program is the copy in %LOCALAPPDATA%\rustdesk, never a packer
//   START_DELAY_MS   pause before anything else, as a slow start (not for the unpacked program)
//   SESSION          "1": the main process opens an incoming session at once (see openSession)
//   SESSION_FILE     a file: while it exists a technician is connected, the main process's
//                    "--cm" helper runs, and it ends by itself once the file is gone
//   PROTECTED_MS     the main process cannot be ended by others, as an elevated one could not,
//                    and ends by itself after this many milliseconds
//   UNPACK_MS        how long the packer takes to unpack when its files are not there yet
//   WINDOW           "1": the main process also opens RustDesk's real main window (class
//                    FLUTTER_RUNNER_WIN32_WINDOW, title "RustDesk"), which needs a display
//   HWCODEC_MS       the main process starts "--check-hwcodec-config", living this long, as
//                    RustDesk does at a server start while the codec configuration is unknown
//   VERSION          what "--version" prints (1.4.0)
//   RESOLVE          the address every host name resolves to for the registration (see
//                    rustdesk_registration.h)
// Started with no arguments it is RustDesk's main process: one per session, reading its
// configuration once at its start and running until it is ended, registering with that server
// as RustDesk does. Its log line says which server it loaded ("loaded") or that it was a second
// start ("second").
// "--cm" is the helper of an incoming session, running while its main process runs;
// "--service" runs as the Windows service "RustDesk".
#include "double_common.h"
#include "rustdesk_registration.h"

namespace {

const std::wstring prefix = L"KALMERA_DOUBLE_RUSTDESK_";
// Stands for RustDesk's main window, of which a session holds one whatever its exe path.
const wchar_t* mainWindow = L"Local\\KALMERA-double-RustDesk-main-window";
// The running instance's configuration as it holds it in memory.
const wchar_t* runningConfig = L"Local\\KALMERA-double-RustDesk-configuration";
constexpr DWORD configSize = 64 * 1024;

std::wstring configFile() { return env(L"APPDATA") + L"\\RustDesk\\config\\RustDesk2.toml"; }

// The server of custom-rendezvous-server; empty when the file names none (RustDesk's own servers).
std::string serverOf(const std::string& config) {
    const std::string key = "custom-rendezvous-server = '";
    size_t at = config.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return config.substr(at, config.find('\'', at) - at);
}

bool runsSomewhere(const std::wstring& image) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{sizeof entry};
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process) continue;
        wchar_t path[MAX_PATH * 2];
        DWORD size = MAX_PATH * 2;
        found = QueryFullProcessImageNameW(process, 0, path, &size) &&
                CompareStringOrdinal(path, int(size), image.c_str(), int(image.size()), TRUE) == CSTR_EQUAL;
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

long long fileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (long long)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

bool startSelf(const std::wstring& image, const std::wstring& arguments, DWORD flags, bool inheritHandles) {
    std::wstring line = L"\"" + image + L"\"" + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (inheritHandles) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, inheritHandles, flags, nullptr, nullptr, &si,
                        &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

void writeSmallFile(const std::wstring& path, const std::string& content) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    if (h != INVALID_HANDLE_VALUE) WriteFile(h, content.data(), DWORD(content.size()), &written, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// As RustDesk's released exe does: prints lines of its own and compares the timestamp it
// carries (here its own size) with meta.toml in %LOCALAPPDATA%\rustdesk. When they differ it
// deletes what the folder holds (a running program cannot go), writes the real program (taking
// UNPACK_MS, half before and half after it) and meta.toml last. Then it starts the program
// with the same arguments, no window and its own standard handles inherited, and ends at once
// without waiting, with status 0 even when the program is not there to start.
int runPacker(int run) {
    const std::wstring self = ownPath();
    const std::wstring folder = env(L"LOCALAPPDATA") + L"\\rustdesk";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring inner = folder + L"\\" + ownFileName() + L".exe";
    const std::wstring meta = folder + L"\\meta.toml";
    const std::string timestamp = "timestamp = " + std::to_string(fileSize(self));
    if (readWhole(meta) == timestamp) {
        write(STD_OUTPUT_HANDLE, L"skip " + inner + L"\n");
    } else {
        const DWORD unpack = milliseconds(env(prefix + L"UNPACK_MS"), 0);
        DeleteFileW(meta.c_str());
        if (!runsSomewhere(inner)) DeleteFileW(inner.c_str());
        Sleep(unpack / 2);
        if (!runsSomewhere(inner)) {
            std::wstring temporary = inner + L"." + std::to_wstring(GetCurrentProcessId());
            if (CopyFileW(self.c_str(), temporary.c_str(), FALSE))
                MoveFileExW(temporary.c_str(), inner.c_str(), MOVEFILE_REPLACE_EXISTING);
            DeleteFileW(temporary.c_str());
            write(STD_OUTPUT_HANDLE, L"writing " + inner + L"\n");
        }
        Sleep(unpack - unpack / 2);
        writeSmallFile(meta, timestamp);
    }
    write(STD_OUTPUT_HANDLE, L"executing " + inner + L"\n");
    write(STD_OUTPUT_HANDLE, L"Windows version: 10.0\nis windows7: false\n");

    const wchar_t* rest = GetCommandLineW();
    if (*rest == L'"')
        rest = wcschr(rest + 1, L'"') + 1;
    else
        while (*rest && *rest != L' ') ++rest;
    SetEnvironmentVariableW(L"KALMERA_DOUBLE_INNER_RUN", std::to_wstring(run).c_str());
    (void)startSelf(inner, rest, CREATE_NO_WINDOW, true);
    return 0;
}

// RustDesk's main window, as the Flutter runner names it, kept by a thread of its own.
void openMainWindow() {
    CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = DefWindowProcW;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = L"FLUTTER_RUNNER_WIN32_WINDOW";
            RegisterClassW(&windowClass);
            CreateWindowExW(0, windowClass.lpszClassName, L"RustDesk", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                            nullptr, nullptr, windowClass.hInstance, nullptr);
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
            return 0;
        },
        nullptr, 0, nullptr);
}

// A technician's login request makes the main process start its connection manager, once per
// request.
void followSessionFile(const std::wstring& file) {
    CreateThread(
        nullptr, 0,
        [](void* argument) -> DWORD {
            const std::wstring path = *static_cast<std::wstring*>(argument);
            bool connected = false;
            for (;; Sleep(200)) {
                const bool present = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
                if (present && !connected) startSelf(ownPath(), L" --cm", 0, false);
                connected = present;
            }
        },
        new std::wstring(file), 0, nullptr);
}

// RustDesk's main process. A second start in the same session finds the first one's window,
// copies that instance's configuration over the file (RustDesk's start-up sync, which here
// always wins its race) and ends with status 1.
int runMain(const std::string& programTag, int argc, wchar_t** argv) {
    HANDLE window = CreateMutexW(nullptr, FALSE, mainWindow);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (HANDLE shared = OpenFileMappingW(FILE_MAP_READ, FALSE, runningConfig)) {
            const char* view = static_cast<const char*>(MapViewOfFile(shared, FILE_MAP_READ, 0, 0, 0));
            HANDLE file =
                CreateFileW(configFile().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
            DWORD written;
            if (view && file != INVALID_HANDLE_VALUE) WriteFile(file, view, DWORD(strlen(view)), &written, nullptr);
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
            if (view) UnmapViewOfFile(view);
            CloseHandle(shared);
        }
        record(runFields(programTag, argc, argv) + ",\"second\":true}\n", programTag);
        return 1;
    }
    const std::string config = readWhole(configFile()).substr(0, configSize - 1);
    HANDLE shared = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, configSize, runningConfig);
    if (char* view = static_cast<char*>(MapViewOfFile(shared, FILE_MAP_WRITE, 0, 0, 0))) {
        memcpy(view, config.c_str(), config.size() + 1);
        UnmapViewOfFile(view);
    }
    record(runFields(programTag, argc, argv) + ",\"loaded\":" + jsonString(serverOf(config)) + "}\n", programTag);
    completeRecordAtLoad();
    // Without a server of its own RustDesk uses its public ones, which no test reaches.
    if (!serverOf(config).empty()) registerInBackground(serverOf(config));
    if (env(prefix + L"WINDOW") == L"1") openMainWindow();
    if (env(prefix + L"SESSION") == L"1") startSelf(ownPath(), L" --cm", 0, false);
    if (std::wstring file = env(prefix + L"SESSION_FILE"); !file.empty()) followSessionFile(file);
    if (!env(prefix + L"HWCODEC_MS").empty()) startSelf(ownPath(), L" --check-hwcodec-config", 0, false);
    if (std::wstring ms = env(prefix + L"PROTECTED_MS"); !ms.empty()) {
        leaveToOthers(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
        Sleep(std::stoul(ms));
        return 0;
    }
    for (;;) Sleep(INFINITE);
    (void)window;
}

// The helper of an incoming session goes with the main process that started it, or once its
// technician has gone (SESSION_FILE).
int runSessionHelper() {
    HANDLE main = OpenProcess(SYNCHRONIZE, FALSE, parentProcessId());
    const std::wstring file = env(prefix + L"SESSION_FILE");
    while (main && WaitForSingleObject(main, 200) == WAIT_TIMEOUT)
        if (!file.empty() && GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return 0;
    return 0;
}

SERVICE_STATUS_HANDLE statusHandle;
HANDLE stopRequested;

void report(DWORD state) {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP};
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
    if (code == SERVICE_CONTROL_STOP) SetEvent(stopRequested);
    return NO_ERROR;
}

void WINAPI serviceMain(DWORD, wchar_t**) {
    statusHandle = RegisterServiceCtrlHandlerExW(L"RustDesk", control, nullptr);
    report(SERVICE_RUNNING);
    WaitForSingleObject(stopRequested, INFINITE);
    report(SERVICE_STOPPED);
}

int runService() {
    stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wchar_t name[] = L"RustDesk";
    SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

// The packer's unpacked program runs from the user's local application-data folder.
bool isUnpackedProgram() {
    std::wstring folder = ownPath();
    folder = folder.substr(0, folder.find_last_of(L'\\'));
    const std::wstring unpacked = env(L"LOCALAPPDATA") + L"\\rustdesk";
    return CompareStringOrdinal(folder.c_str(), -1, unpacked.c_str(), -1, TRUE) == CSTR_EQUAL;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const bool unpacked = isUnpackedProgram();
    const std::wstring first = argc > 1 ? argv[1] : L"";
    if (!unpacked) Sleep(milliseconds(env(prefix + L"START_DELAY_MS"), 0));
    // The unpacked program records itself under a name of its own, so runs count the packer's starts.
    const std::string programTag = "{\"program\":" + jsonString(unpacked ? "RUSTDESK-INNER" : "RUSTDESK") + ",";

    if (!unpacked && env(prefix + L"PACKED") == L"1") {
        int run = record(runFields(programTag, argc, argv) + "}\n", programTag);
        return runPacker(run);
    }
    if (argc == 1) return runMain(programTag, argc, argv);
    int run = record(runFields(programTag, argc, argv) + "}\n", programTag);
    if (first == L"--cm") return runSessionHelper();
    if (first == L"--check-hwcodec-config") {
        Sleep(milliseconds(env(prefix + L"HWCODEC_MS"), 0));
        return 0;
    }
    if (first == L"--service") return runService();
    if (unpacked) {
        // Started by the packer, it counts the packer's runs.
        if (std::wstring packerRun = env(L"KALMERA_DOUBLE_INNER_RUN"); !packerRun.empty()) run = std::stoi(packerRun);
        Sleep(milliseconds(env(prefix + L"INNER_DELAY_MS"), 400));
    }
    if (first == L"--version") {
        const std::wstring version = env(prefix + L"VERSION");
        write(STD_OUTPUT_HANDLE, (version.empty() ? L"1.4.0" : version) + L"\n");
        return 0;
    }
    // An ID that a conflict on the server made stands where the one from the network card stood.
    if (std::string id = storedId(); first == L"--get-id" && !id.empty()) {
        write(STD_OUTPUT_HANDLE, std::wstring(id.begin(), id.end()) + L"\n");
        return 0;
    }
    return behaveAsSet(prefix, run);
}
