#include "platform/running_processes.h"

#include "platform/account.h"
#include "platform/handle.h"
#include "platform/paths.h"
#include "platform/systemdll.h"
#include "platform/text.h"
#include "platform/winerror.h"

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <memory>

namespace kalmera {

namespace {

std::string imageOf(HANDLE process) {
    wchar_t image[MAX_PATH * 2];
    // The size goes in as the buffer's capacity and comes back as the path's length without the
    // null. A path that does not fit gives an empty string.
    DWORD size = DWORD(std::size(image));
    if (!QueryFullProcessImageNameW(process, 0, image, &size)) return {};
    return narrow({image, size});
}

// A session that cannot be determined counts as a different one.
bool inThisSession(DWORD id) {
    DWORD own = 0, theirs = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &own) && ProcessIdToSessionId(id, &theirs) && own == theirs;
}

bool matchesAny(const std::string& image, const std::vector<std::string>& images) {
    return std::any_of(images.begin(), images.end(),
                       [&](const std::string& wanted) { return sameAbsolutePath(image, wanted); });
}

// A process of one of these names, going by the file name alone.
bool namedAsAny(std::wstring_view name, const std::vector<std::string>& images) {
    return std::any_of(images.begin(), images.end(), [&](const std::string& image) {
        const std::wstring wanted = widen(image.substr(image.find_last_of('\\') + 1));
        return CompareStringOrdinal(name.data(), int(name.size()), wanted.data(), int(wanted.size()), TRUE) ==
               CSTR_EQUAL;
    });
}

// The process behind `process` opened with `rights`; no handle when its id no longer names it
// (none runs with it, or one of another start or image does), the system's error when the one
// running with it cannot be opened so.
Expected<UniqueHandle> openIfSame(const RunningProcess& process, DWORD rights) {
    UniqueHandle handle(OpenProcess(rights | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.id));
    if (!handle) {
        if (GetLastError() == ERROR_INVALID_PARAMETER) return UniqueHandle();
        return std::unexpected(lastError());
    }
    if (processStartTime(handle.get()) != process.started || !sameAbsolutePath(imageOf(handle.get()), process.image))
        return UniqueHandle();
    return handle;
}

UniqueHandle openSame(const RunningProcess& process, DWORD rights) {
    auto handle = openIfSame(process, rights);
    return handle ? std::move(*handle) : UniqueHandle();
}

// Part of every process, but not of the import libraries: looked up once.
LazyDll ntdll{L"ntdll.dll"};
LazyFunction<NTSTATUS NTAPI(HANDLE, ULONG, PVOID, ULONG, PULONG)> queryInformationProcess{ntdll,
                                                                                          "NtQueryInformationProcess"};
constexpr ULONG processCommandLineInformation = 60;

// T must be plain data, as its bytes are overwritten directly. A partial read counts as a failure,
// though value may already have been changed.
template <class T>
bool readFrom(HANDLE process, const void* address, T& value) {
    SIZE_T read = 0;
    return ReadProcessMemory(process, address, &value, sizeof value, &read) && read == sizeof value;
}

// Windows 8.1 and later answer with limited query rights.
std::optional<std::string> askedCommandLine(HANDLE process) {
    auto query = queryInformationProcess.get();
    ULONG size = 0;
    // Called without a buffer to learn the size. A result too small for the string's header means
    // there is no answer, and the caller turns to the PEB.
    query(process, processCommandLineInformation, nullptr, 0, &size);
    if (size < sizeof(UNICODE_STRING)) return std::nullopt;
    auto buffer = std::make_unique<char[]>(size);
    if (!NT_SUCCESS(query(process, processCommandLineInformation, buffer.get(), size, &size))) return std::nullopt;
    const auto* line = reinterpret_cast<const UNICODE_STRING*>(buffer.get());
    // Length counts bytes, not characters, and the text need not end in a null. Buffer points into
    // the local buffer, so the text is converted before that goes away.
    return narrow({line->Buffer, line->Length / sizeof(wchar_t)});
}

// Where that class is missing (Wine 8 answers STATUS_INVALID_INFO_CLASS): from the process's PEB.
std::optional<std::string> commandLineFromPeb(HANDLE process) {
    PROCESS_BASIC_INFORMATION basic{};
    if (!NT_SUCCESS(queryInformationProcess.get()(process, ProcessBasicInformation, &basic, sizeof basic, nullptr)))
        return std::nullopt;
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    // The addresses found here are valid only in the other process, so each step of the chain is
    // copied over: the PEB, then the parameters it points to, then the text they point to.
    if (!readFrom(process, basic.PebBaseAddress, peb) || !readFrom(process, peb.ProcessParameters, parameters))
        return std::nullopt;
    // Length is in bytes: 40 bytes make a line of 20 characters.
    std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    SIZE_T read = 0;
    if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(), parameters.CommandLine.Length, &read) ||
        read != parameters.CommandLine.Length)
        return std::nullopt;
    return narrow(line);
}

} // namespace

std::optional<std::string> processCommandLine(const RunningProcess& process) {
    if (!queryInformationProcess.get()) return std::nullopt;
    // The attempt with few rights comes first, as it works on more processes. The reader below
    // needs the right to read the process's memory and is opened only when this gave no line.
    if (UniqueHandle handle = openSame(process, 0))
        if (auto line = askedCommandLine(handle.get())) return line;
    UniqueHandle reader = openSame(process, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
    if (!reader) return std::nullopt;
    return commandLineFromPeb(reader.get());
}

// Returns 0 when the time cannot be read; callers that build a RunningProcess from a single
// process take 0 as a failure.
SystemTime processStartTime(void* process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return systemTime(created.dwHighDateTime, created.dwLowDateTime);
}

std::vector<RunningProcess> processesWithImage(const std::vector<std::string>& images, Whose whose) {
    const bool mine = whose == Whose::ThisUserAndSession;
    std::vector<RunningProcess> found;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return found;
    const std::string ownUser = tokenUser(GetCurrentProcess());
    PROCESSENTRY32W entry{sizeof entry};
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId() || (mine && !inThisSession(entry.th32ProcessID))) continue;
        UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process) {
            if (!mine && GetLastError() != ERROR_INVALID_PARAMETER && namedAsAny(entry.szExeFile, images))
                found.push_back({entry.th32ProcessID, entry.th32ParentProcessID, narrow(entry.szExeFile), 0});
            continue;
        }
        std::string image = imageOf(process.get());
        if (image.empty() || !matchesAny(image, images)) continue;
        // Another user's process is theirs to keep, even from the same folder. One whose user
        // cannot be read (an elevated one, seen from an unelevated launcher) stays on the list:
        // ending it then fails, and the user is told so.
        if (const std::string user = tokenUser(process.get()); mine && !user.empty() && user != ownUser) continue;
        found.push_back(
            {entry.th32ProcessID, entry.th32ParentProcessID, std::move(image), processStartTime(process.get())});
    }
    return found;
}

std::optional<RunningProcess> parentProcess() {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return std::nullopt;
    PROCESSENTRY32W entry{sizeof entry};
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID != GetCurrentProcessId()) continue;
        UniqueHandle parent(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ParentProcessID));
        if (!parent) return std::nullopt;
        const SystemTime started = processStartTime(parent.get());
        // The recorded parent id may since have passed to a new process. A real parent cannot have
        // started after its child, so one that did is a stranger under the same id.
        if (started == 0 || started > processStartTime(GetCurrentProcess())) return std::nullopt;
        // The parent's own parent is not looked up, hence the 0.
        return RunningProcess{entry.th32ParentProcessID, 0, imageOf(parent.get()), started};
    }
    return std::nullopt;
}

std::string processUser(const RunningProcess& process) {
    UniqueHandle handle = openSame(process, 0);
    return handle ? sidText(tokenUser(handle.get())) : std::string();
}

std::optional<RunningProcess> processById(unsigned long id) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process) return std::nullopt;
    std::string image = imageOf(process.get());
    const SystemTime started = processStartTime(process.get());
    // Image and start time are both required because openSame compares them later.
    if (image.empty() || started == 0) return std::nullopt;
    return RunningProcess{id, 0, std::move(image), started};
}

bool waitUntilEnded(const RunningProcess& process, std::chrono::milliseconds wait) {
    UniqueHandle handle = openSame(process, SYNCHRONIZE);
    // No handle counts as ended, so the wait applies only to a process that openSame still
    // recognises. A wait that times out gives false.
    return !handle || WaitForSingleObject(handle.get(), DWORD(wait.count())) == WAIT_OBJECT_0;
}

bool stillRunning(const RunningProcess& process) {
    UniqueHandle handle = openSame(process, SYNCHRONIZE);
    // A process that has ended can still be opened while someone holds a handle to it, so opening
    // it proves nothing; the zero wait asks whether it has really ended.
    return handle && WaitForSingleObject(handle.get(), 0) == WAIT_TIMEOUT;
}

bool existsUnopenable(const RunningProcess& process) { return !openIfSame(process, 0); }

bool endProcesses(const std::vector<RunningProcess>& processes, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // All or nothing: every one is opened with the right to end it before any is ended, so a
    // process that cannot be ended (an elevated one) leaves the others running too.
    std::vector<UniqueHandle> ending;
    for (const auto& process : processes) {
        UniqueHandle handle = openSame(process, PROCESS_TERMINATE | SYNCHRONIZE);
        if (handle) {
            // Without a handle, the process is either gone or refuses the right to end it.
            // stillRunning asks for less and so can tell the two apart.
            ending.push_back(std::move(handle));
        } else if (stillRunning(process)) {
            return false; // not ours to end; gone already counts for nothing
        }
    }
    bool allEnded = true;
    // Ending a process that has just ended by itself fails, so a failure counts only if the
    // process is still running. The loop goes on after one, and an empty list gives true.
    for (const auto& handle : ending)
        if (!TerminateProcess(handle.get(), 1) && WaitForSingleObject(handle.get(), 0) != WAIT_OBJECT_0)
            allEnded = false;
    // TerminateProcess does not wait for the end, so this does, with one deadline for all. With a
    // wait of 5000 ms, if the first takes 3000, the second gets 2000. Past the deadline the rest
    // is held at 0, since a negative number turned into a DWORD would become a very long wait.
    for (const auto& handle : ending) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (WaitForSingleObject(handle.get(), DWORD(std::max<long long>(left.count(), 0))) != WAIT_OBJECT_0)
            allEnded = false;
    }
    return allEnded;
}

Ending endEach(const std::vector<RunningProcess>& processes, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    Ending ending;
    std::vector<std::pair<RunningProcess, UniqueHandle>> terminated;
    for (const auto& process : processes) {
        auto handle = openIfSame(process, PROCESS_TERMINATE | SYNCHRONIZE);
        if (!handle) {
            // Denied the right to end it, it may still be seen to have gone.
            if (stillRunning(process) || existsUnopenable(process))
                ending.left.emplace_back(process, wrap("non si può aprire per terminarlo", handle.error()));
            else
                ending.ended.push_back(process);
        } else if (!*handle) {
            ending.ended.push_back(process); // gone already
        } else if (!TerminateProcess(handle->get(), 1) && WaitForSingleObject(handle->get(), 0) != WAIT_OBJECT_0) {
            ending.left.emplace_back(process, wrap("terminazione non riuscita", lastError()));
        } else {
            terminated.emplace_back(process, std::move(*handle));
        }
    }
    for (auto& [process, handle] : terminated) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (WaitForSingleObject(handle.get(), DWORD(std::max<long long>(left.count(), 0))) == WAIT_OBJECT_0)
            ending.ended.push_back(process);
        else
            ending.left.emplace_back(process, Error{"ancora in esecuzione al termine dell'attesa"});
    }
    return ending;
}

} // namespace kalmera
