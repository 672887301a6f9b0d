/*
 * Shows message boxes, tells whether anyone could see them, and runs programs elevated. The user32
 * and shell32 functions are looked up at run time, and a missing one gives a plain result: no box,
 * the answer no, not an administrator, or an error from the elevated run.
 */
#include "platform/ui.h"

#include "platform/account.h"
#include "platform/handle.h"
#include "platform/systemdll.h"
#include "platform/text.h"
#include "platform/user32_functions.h"
#include "platform/winerror.h"

#include <windows.h>
#include <shellapi.h>

namespace kalmera::ui {

// messageBox passes its flags on unchanged, so these constants must equal Windows's own.
static_assert(iconError == MB_ICONERROR && iconInformation == MB_ICONINFORMATION);

namespace {

LazyDll shell32{L"shell32.dll"};
LazyFunction<BOOL WINAPI()> isUserAnAdminFunction{shell32, "IsUserAnAdmin"};
LazyFunction<decltype(::ShellExecuteExW)> shellExecuteExFunction{shell32, "ShellExecuteExW"};

// NUL-terminated UTF-16; an embedded NUL would silently cut the text, so it shows as U+FFFD.
std::wstring forWindows(std::string_view text) {
    std::wstring wide = widen(text);
    for (wchar_t& c : wide)
        if (c == L'\0') c = 0xFFFD;
    return wide;
}

} // namespace

// Session 0 is where services run, with no user's desktop: (1, true, false) is seen, (0, true,
// false) is not.
bool seenOnDesktop(unsigned long session, bool visibleStation, bool localSystem) {
    return session != 0 && visibleStation && !localSystem;
}

bool windowsCanBeSeen() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return false;
    auto station = user32::getProcessWindowStation.get();
    auto information = user32::getUserObjectInformation.get();
    USEROBJECTFLAGS flags{};
    // A station that cannot be asked counts as unseen: a box missed costs a message, one that
    // nobody can answer costs the whole run.
    const bool visible = station && information && station() &&
                         information(station(), UOI_FLAGS, &flags, sizeof flags, nullptr) &&
                         (flags.dwFlags & WSF_VISIBLE);
    return seenOnDesktop(session, visible, runsAsSystem());
}

bool isUserAnAdmin() {
    auto f = isUserAnAdminFunction.get();
    return f && f() != 0;
}

Expected<std::optional<unsigned long>> runElevatedAndWait(std::string_view path, std::string_view parameters) {
    auto f = shellExecuteExFunction.get();
    if (!f) return std::unexpected(lastError());
    // These must outlive the call, as `info` holds only pointers to their text.
    std::wstring file = forWindows(path), params = forWindows(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The first flag asks for the process handle waited on below; the second completes the launch
    // before the call returns, as a thread without a message loop needs.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = params.c_str();
    info.nShow = SW_SHOW;
    if (!f(&info)) {
        // The user declined the elevation prompt: a success holding no exit code, distinct from an
        // error.
        if (GetLastError() == ERROR_CANCELLED) return std::nullopt;
        return std::unexpected(lastError());
    }
    if (!info.hProcess) return 0ul; // handed to a running process: nothing to wait for
    UniqueHandle process(info.hProcess);
    DWORD code = 0;
    // Must come before the exit code is read, which until then would be STILL_ACTIVE (259).
    WaitForSingleObject(process.get(), INFINITE);
    GetExitCodeProcess(process.get(), &code);
    return code;
}

bool askYesNo(std::string_view question, std::string_view caption) {
    auto f = user32::messageBox.get();
    // Without a box to ask with, the answer is no.
    return f &&
           f(nullptr, forWindows(question).c_str(), forWindows(caption).c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void messageBox(std::string_view text, std::string_view caption, unsigned flags) {
    auto f = user32::messageBox.get();
    if (!f) return;
    f(nullptr, forWindows(text).c_str(), forWindows(caption).c_str(), flags);
}

} // namespace kalmera::ui
