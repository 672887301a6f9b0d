#include "platform/process.h"

#include "platform/handle.h"
#include "platform/paths.h"
#include "platform/pathsearch.h"
#include "platform/running_processes.h"
#include "platform/text.h"
#include "platform/winerror.h"

#include <windows.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace kalmera {

namespace {

bool hasFolder(std::string_view program) { return program.find_first_of("\\/:") != std::string_view::npos; }

Expected<std::string> resolve(std::string_view program) {
    if (hasFolder(program)) return std::string(program);
    if (auto found = findProgram(program)) return *found;
    return fail(std::string(program) + ": " + systemMessage(ERROR_FILE_NOT_FOUND));
}

std::wstring commandLine(const std::string& path, const std::vector<std::string>& arguments) {
    std::wstring line = quoteArgument(widen(path));
    for (const auto& a : arguments) line += L' ' + quoteArgument(widen(a));
    return line;
}

UniqueHandle openNullDevice() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return UniqueHandle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                    OPEN_EXISTING, 0, nullptr));
}

void deleteAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) {
    DeleteProcThreadAttributeList(list);
    delete[] reinterpret_cast<char*>(list);
}

using AttributeList = std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&deleteAttributeList)>;

// The attribute that limits inheritance to `handles`; empty when there are none. The list
// points into `handles`, which must outlive it.
Expected<AttributeList> handleListAttribute(std::vector<HANDLE>& handles) {
    if (handles.empty()) return AttributeList(nullptr, deleteAttributeList);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(new char[size]);
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        delete[] reinterpret_cast<char*>(list);
        return std::unexpected(lastError());
    }
    AttributeList owned(list, deleteAttributeList);
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr))
        return std::unexpected(lastError());
    return owned;
}

struct Started {
    UniqueHandle process;
    UniqueHandle outputRead; // set when the output is captured
    UniqueHandle job; // set when the child runs in a job of its own
    unsigned long id = 0;
};

// A job that ends every process in it once its last handle closes: what a child started
// (RustDesk's packer starts the real program) goes with it on a time-out.
UniqueHandle killingJob() {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job && !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        job.reset();
    return job;
}

// Lifts the kill limit, so closing the job leaves its processes running.
void letGo(const UniqueHandle& job) {
    if (!job) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION none{};
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &none, sizeof none);
}

// Starts the program at `path` with the whole command line `line` (the program's own name first);
// `inJob` puts it, before it runs, in a job that ends it and its children when closed.
Expected<Started> start(const std::string& path, std::wstring line, const ChildOptions& options, bool inJob) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (options.window == Window::Hidden) {
        si.dwFlags |= STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
    }

    UniqueHandle nullDevice, outputRead, outputWrite;
    if (options.output != Output::None) {
        nullDevice = openNullDevice();
        si.dwFlags |= STARTF_USESTDHANDLES;
        si.hStdInput = nullDevice.get();
        si.hStdOutput = si.hStdError = nullDevice.get();
    }
    if (options.output == Output::Capture) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE r = nullptr, w = nullptr;
        if (!CreatePipe(&r, &w, &sa, 64 * 1024)) return std::unexpected(lastError());
        outputRead.reset(r);
        outputWrite.reset(w);
        SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
        // One handle for both streams keeps their writes in order.
        si.hStdOutput = si.hStdError = w;
    }

    // The child inherits its standard handles and those it is given, nothing else: a listener
    // or connection inherited by a child that outlives the launcher would stay open with it.
    std::vector<HANDLE> inherited;
    auto inherit = [&](HANDLE h) {
        if (h && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
    };
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) inherit(h);
    for (HANDLE h : options.inherited) inherit(h);
    auto attributes = handleListAttribute(inherited);
    if (!attributes) return std::unexpected(attributes.error());
    STARTUPINFOEXW six{};
    six.StartupInfo = si;
    six.StartupInfo.cb = inherited.empty() ? sizeof si : sizeof six;
    six.lpAttributeList = attributes->get();

    std::wstring application = widen(path);
    PROCESS_INFORMATION pi{};
    const BOOL inheritHandles = !inherited.empty();
    UniqueHandle job = inJob ? killingJob() : UniqueHandle();
    const DWORD flags = (inheritHandles ? EXTENDED_STARTUPINFO_PRESENT : 0) | (job ? CREATE_SUSPENDED : 0);
    const std::wstring folder = widen(options.workingFolder);
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, inheritHandles, flags, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &six.StartupInfo, &pi))
        return std::unexpected(Error{path + ": " + systemMessage(GetLastError()), nullptr});
    UniqueHandle thread(pi.hThread);
    if (job && !AssignProcessToJobObject(job.get(), pi.hProcess)) job.reset();
    if (flags & CREATE_SUSPENDED) ResumeThread(thread.get());
    return Started{UniqueHandle(pi.hProcess), std::move(outputRead), std::move(job), pi.dwProcessId};
}

Expected<Started> start(std::string_view program, const std::vector<std::string>& arguments,
                        const ChildOptions& options, bool inJob = false) {
    auto path = resolve(program);
    if (!path) return std::unexpected(path.error());
    return start(*path, commandLine(*path, arguments), options, inJob);
}

// Reads what has arrived; false once the pipe has closed, that is when every process
// holding its write end (the child and any program it passed its handles to) has ended.
bool drain(HANDLE pipe, std::string& output) {
    char buffer[4096];
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) return false;
        output.append(buffer, got);
    }
}

} // namespace

std::wstring quoteArgument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

Expected<ChildResult> runChild(std::string_view program, const std::vector<std::string>& arguments,
                               const ChildOptions& options) {
    auto started = start(program, arguments, options, options.timeLimit && options.endTreeOnTimeout);
    if (!started) return std::unexpected(started.error());

    ChildResult result;
    const HANDLE process = started->process.get();
    const HANDLE pipe = started->outputRead.get();
    using Clock = std::chrono::steady_clock;
    const auto deadline = options.timeLimit ? Clock::now() + *options.timeLimit : Clock::time_point::max();
    auto millisecondsLeft = [&]() -> DWORD {
        if (!options.timeLimit) return INFINITE;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return DWORD(std::clamp<long long>(left, 0, INFINITE - 1));
    };

    // The output ends when the pipe closes, not when the child ends: a program may hand its
    // handles to another that writes on after it has gone. Anonymous pipes have no
    // overlapped reads, so the pipe is polled; that also keeps it from filling up.
    if (pipe) {
        for (;;) {
            const bool open = drain(pipe, result.output);
            if (options.enough && options.enough(result.output)) {
                letGo(started->job); // the child is left to end by itself
                return result;
            }
            if (!open) break;
            const DWORD left = millisecondsLeft();
            if (left == 0) {
                result.timedOut = true;
                break;
            }
            Sleep(std::min<DWORD>(left, 10));
        }
    }
    // On a time-out a job, closed on return, takes whatever the child started with it.
    if (WaitForSingleObject(process, millisecondsLeft()) != WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
        result.timedOut = true;
        return result;
    }
    if (!result.timedOut) letGo(started->job);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    result.exitCode = code;
    return result;
}

Expected<RunningProcess> startChild(std::string_view program, const std::vector<std::string>& arguments,
                                    const ChildOptions& options) {
    auto path = resolve(program);
    if (!path) return std::unexpected(path.error());
    auto started = start(*path, commandLine(*path, arguments), options, false);
    if (!started) return std::unexpected(started.error());
    return RunningProcess{started->id, GetCurrentProcessId(), *path, processStartTime(started->process.get())};
}

UniqueHandle inheritableHandleToThisProcess() {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &copy,
                    SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0);
    return UniqueHandle(copy);
}

unsigned long processIdOf(void* handle) { return GetProcessId(handle); }

std::string handleArgument(const UniqueHandle& handle) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(handle.get()));
}

void* handleFromArgument(std::string_view text) {
    std::uintptr_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return nullptr;
    return reinterpret_cast<void*>(value);
}

bool waitForProcess(void* handle) { return WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0; }

void keepFromChildren(void* handle) { SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0); }

unsigned long currentProcessId() { return GetCurrentProcessId(); }

// ExitProcess would first kill the other threads and could then hang on a lock one of them
// held (the heap's, the C runtime's).
void endThisProcess() {
    TerminateProcess(GetCurrentProcess(), 0);
    for (;;) Sleep(INFINITE); // the termination takes this thread too
}

} // namespace kalmera
