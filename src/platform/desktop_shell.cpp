/*
 * Has the running desktop shell start a program, so that it gets the shell's token and not this
 * process's. startFromDesktopShell first makes sure that a shell is there and that the COM and
 * string functions were found, because the code after it calls them untested. It then sets up COM
 * on a short-lived thread, where shellExecuteThroughDesktop goes from the shell's list of windows
 * to its automation object. A step that fails ends the attempt with false.
 */
#include "platform/desktop_shell.h"

#include "platform/com_ptr.h"
#include "platform/ole32_functions.h"
#include "platform/systemdll.h"
#include "platform/text.h"
#include "platform/user32_functions.h"

#include <windows.h>
#include <exdisp.h>
#include <shldisp.h>
#include <shlobj.h>

#include <thread>

namespace kalmera {

namespace {

// Bound only on the one path that needs it.
LazyDll oleaut32{L"oleaut32.dll"};
LazyFunction<decltype(::SysAllocString)> sysAllocString{oleaut32, "SysAllocString"};
LazyFunction<decltype(::SysFreeString)> sysFreeString{oleaut32, "SysFreeString"};

// Owns a string made by SysAllocString, which automation calls require: its length is stored in
// front of the text, so a plain wide string will not do.
struct Bstr {
    BSTR text;
    explicit Bstr(std::string_view value) : text(sysAllocString.get()(widen(value).c_str())) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { sysFreeString.get()(text); }
};

VARIANT variant() {
    VARIANT v{};
    v.vt = VT_EMPTY;
    return v;
}

// The shell's own IShellDispatch2, reached through the desktop window's view.
bool shellExecuteThroughDesktop(std::string_view path, std::string_view arguments) {
    ComPtr<IShellWindows> windows;
    // CLSCTX_LOCAL_SERVER asks for an object living in another process, the shell's; one inside
    // this process would start programs with this process's rights.
    if (FAILED(ole32::createInstance.get()(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                           reinterpret_cast<void**>(windows.out()))))
        return false;
    VARIANT location = variant(), root = variant();
    long window = 0;
    ComPtr<IDispatch> desktop;
    // Compared with S_OK because SUCCEEDED would also let S_FALSE through. The pointer is tested
    // too, as the next step calls through it.
    if (windows->FindWindowSW(&location, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, desktop.out()) != S_OK ||
        !desktop.p)
        return false;
    // Each interface is obtained from the one before, and the chain of || stops at the first
    // failure. Destruction runs in reverse, so each is released before its source.
    ComPtr<IServiceProvider> services;
    ComPtr<IShellBrowser> browser;
    ComPtr<IShellView> view;
    ComPtr<IDispatch> background;
    ComPtr<IShellFolderViewDual> folderView;
    ComPtr<IDispatch> application;
    ComPtr<IShellDispatch2> shell;
    if (FAILED(desktop->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(services.out()))) ||
        FAILED(
            services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, reinterpret_cast<void**>(browser.out()))) ||
        FAILED(browser->QueryActiveShellView(view.out())) ||
        FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(background.out()))) ||
        FAILED(background->QueryInterface(IID_IShellFolderViewDual, reinterpret_cast<void**>(folderView.out()))) ||
        FAILED(folderView->get_Application(application.out())) ||
        FAILED(application->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(shell.out()))))
        return false;
    // Both must outlive the ShellExecute call: `args` only borrows the text, and no VariantClear
    // is called, so Bstr alone frees it.
    Bstr file(path), parameters(arguments);
    // `folder` and `verb` stay VT_EMPTY, which leaves the working folder and the action to the
    // shell's defaults.
    VARIANT args = variant(), folder = variant(), verb = variant(), show = variant();
    args.vt = VT_BSTR;
    args.bstrVal = parameters.text;
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    return SUCCEEDED(shell->ShellExecute(file.text, args, folder, verb, show));
}

} // namespace

bool startFromDesktopShell(std::string_view path, std::string_view arguments) {
    // The shell's desktop window, or its taskbar (Wine's shell names no shell window): without
    // either, COM could start a shell of this process's own.
    auto shellWindow = user32::getShellWindow.get();
    auto find = user32::findWindow.get();
    if (!shellWindow || !find || (!shellWindow() && !find(L"Shell_TrayWnd", nullptr)) || !ole32::initialize.get() ||
        !ole32::uninitialize.get() || !ole32::createInstance.get() || !sysAllocString.get() || !sysFreeString.get())
        return false;
    // A thread of its own: COM's apartment must not stay set on the caller's thread.
    bool started = false;
    // The join below keeps the captured references valid and makes sure `started` is read only
    // after the thread has finished.
    std::thread([&] {
        if (FAILED(ole32::initialize.get()(nullptr, COINIT_APARTMENTTHREADED))) return;
        // A function of its own, so its COM pointers are released on return, before COM is shut
        // down on this thread.
        started = shellExecuteThroughDesktop(path, arguments);
        ole32::uninitialize.get()();
    }).join();
    return started;
}

} // namespace kalmera
