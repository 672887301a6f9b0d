#include "platform/running_processes.h"

#include "platform/handle.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <memory>

namespace kalmera {

namespace {

std::string imageOf(HANDLE process) {
    wchar_t image[MAX_PATH * 2];
    DWORD size = DWORD(std::size(image));
    if (!QueryFullProcessImageNameW(process, 0, image, &size)) return {};
    return narrow({image, size});
}

// The user a token belongs to, as the bytes of its SID; empty when it cannot be read.
std::string tokenUser(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
    UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    auto buffer = std::make_unique<char[]>(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
    return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

bool inThisSession(DWORD id) {
    DWORD own = 0, theirs = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &own) && ProcessIdToSessionId(id, &theirs) && own == theirs;
}

bool matchesAny(const std::string& image, const std::vector<std::string>& images) {
    return std::any_of(images.begin(), images.end(),
                       [&](const std::string& wanted) { return sameAbsolutePath(image, wanted); });
}

// Opens the process behind `process` with `rights` when its id still names it.
UniqueHandle openSame(const RunningProcess& process, DWORD rights) {
    UniqueHandle handle(OpenProcess(rights | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.id));
    if (!handle || processStartTime(handle.get()) != process.started ||
        !sameAbsolutePath(imageOf(handle.get()), process.image))
        return {};
    return handle;
}

} // namespace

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
        if (!process) continue;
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
        if (started == 0 || started > processStartTime(GetCurrentProcess())) return std::nullopt;
        return RunningProcess{entry.th32ParentProcessID, 0, imageOf(parent.get()), started};
    }
    return std::nullopt;
}

std::string processUser(const RunningProcess& process) {
    UniqueHandle handle = openSame(process, 0);
    if (!handle) return {};
    const std::string sid = tokenUser(handle.get());
    if (sid.empty()) return {};
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(const_cast<char*>(sid.data()), &text)) return {};
    std::string user = narrow(text);
    LocalFree(text);
    return user;
}

bool stillRunning(const RunningProcess& process) {
    UniqueHandle handle = openSame(process, SYNCHRONIZE);
    return handle && WaitForSingleObject(handle.get(), 0) == WAIT_TIMEOUT;
}

bool endProcesses(const std::vector<RunningProcess>& processes, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<UniqueHandle> ending;
    bool allEnded = true;
    for (const auto& process : processes) {
        UniqueHandle handle = openSame(process, PROCESS_TERMINATE | SYNCHRONIZE);
        if (!handle) {
            // Gone already, or not ours to end: only a process still there counts against us.
            allEnded = allEnded && !stillRunning(process);
            continue;
        }
        if (!TerminateProcess(handle.get(), 1) && WaitForSingleObject(handle.get(), 0) != WAIT_OBJECT_0)
            allEnded = false;
        ending.push_back(std::move(handle));
    }
    for (const auto& handle : ending) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (WaitForSingleObject(handle.get(), DWORD(std::max<long long>(left.count(), 0))) != WAIT_OBJECT_0)
            allEnded = false;
    }
    return allEnded;
}

} // namespace kalmera
