#include "platform/progress_window.h"

#include "platform/handle.h"
#include "platform/systemdll.h"
#include "platform/text.h"

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace kalmera::ui {

namespace {

// Bound at first use like the message box, so interface mode never loads user32 or comctl32.
LazyDll user32{L"user32.dll"};
LazyDll gdi32{L"gdi32.dll"};
LazyDll comctl32{L"comctl32.dll"}; // version 6 through the manifest's dependency
LazyFunction<decltype(::RegisterClassExW)> registerClass{user32, "RegisterClassExW"};
LazyFunction<decltype(::CreateWindowExW)> createWindow{user32, "CreateWindowExW"};
LazyFunction<decltype(::DefWindowProcW)> defWindowProc{user32, "DefWindowProcW"};
LazyFunction<decltype(::DestroyWindow)> destroyWindow{user32, "DestroyWindow"};
LazyFunction<decltype(::ShowWindow)> showWindow{user32, "ShowWindow"};
LazyFunction<decltype(::MsgWaitForMultipleObjects)> msgWaitForMultipleObjects{user32, "MsgWaitForMultipleObjects"};
LazyFunction<decltype(::PeekMessageW)> peekMessage{user32, "PeekMessageW"};
LazyFunction<decltype(::TranslateMessage)> translateMessage{user32, "TranslateMessage"};
LazyFunction<decltype(::DispatchMessageW)> dispatchMessage{user32, "DispatchMessageW"};
LazyFunction<decltype(::PostMessageW)> postMessage{user32, "PostMessageW"};
LazyFunction<decltype(::SendMessageW)> sendMessage{user32, "SendMessageW"};
LazyFunction<decltype(::SetWindowTextW)> setWindowText{user32, "SetWindowTextW"};
LazyFunction<decltype(::GetWindowLongPtrW)> getWindowLong{user32, "GetWindowLongPtrW"};
LazyFunction<decltype(::SetWindowLongPtrW)> setWindowLong{user32, "SetWindowLongPtrW"};
LazyFunction<decltype(::GetSystemMetrics)> getSystemMetrics{user32, "GetSystemMetrics"};
LazyFunction<decltype(::SetWindowPos)> setWindowPos{user32, "SetWindowPos"};
LazyFunction<decltype(::LoadImageW)> loadImage{user32, "LoadImageW"};
LazyFunction<UINT WINAPI(HWND)> getDpiForWindow{user32, "GetDpiForWindow"};
LazyFunction<decltype(::SystemParametersInfoW)> systemParametersInfo{user32, "SystemParametersInfoW"};
LazyFunction<decltype(::CreateFontIndirectW)> createFont{gdi32, "CreateFontIndirectW"};
LazyFunction<decltype(::DeleteObject)> deleteObject{gdi32, "DeleteObject"};
LazyFunction<decltype(::InitCommonControlsEx)> initCommonControls{comctl32, "InitCommonControlsEx"};

constexpr UINT updateMessage = WM_APP + 1;
constexpr wchar_t className[] = L"KalmeraSetupProgress";

// What the worker last asked to show; the window thread picks it up on updateMessage. At
// most one such message waits in the queue: a fast download posting one per chunk would
// fill the queue, and a full queue drops messages.
struct Shared {
    std::mutex lock;
    std::wstring line;
    std::optional<int> percent;
    std::atomic<bool> posted = false;
};

struct Window {
    HWND frame = nullptr, text = nullptr, bar = nullptr;
    HFONT font = nullptr;
    Shared* shared = nullptr;
    bool marquee = false;
};

void update(Window& w) {
    w.shared->posted = false; // from now on a new state needs a new message
    std::wstring line;
    std::optional<int> percent;
    {
        std::lock_guard hold(w.shared->lock);
        line = w.shared->line;
        percent = w.shared->percent;
    }
    setWindowText.get()(w.text, line.c_str());
    const bool marquee = !percent;
    if (marquee != w.marquee) {
        LONG_PTR style = getWindowLong.get()(w.bar, GWL_STYLE);
        setWindowLong.get()(w.bar, GWL_STYLE, marquee ? style | PBS_MARQUEE : style & ~LONG_PTR(PBS_MARQUEE));
        sendMessage.get()(w.bar, PBM_SETMARQUEE, marquee, 30);
        w.marquee = marquee;
    }
    if (percent) sendMessage.get()(w.bar, PBM_SETPOS, WPARAM(*percent), 0);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* w = reinterpret_cast<Window*>(getWindowLong.get()(window, GWLP_USERDATA));
    switch (message) {
    case WM_CLOSE: // a half-done installation must not be left by a click or Alt+F4
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) return 0;
        break;
    case updateMessage:
        if (w) update(*w);
        return 0;
    }
    return defWindowProc.get()(window, message, wParam, lParam);
}

bool bound() {
    return registerClass.get() && createWindow.get() && defWindowProc.get() && destroyWindow.get() && showWindow.get() &&
           msgWaitForMultipleObjects.get() && peekMessage.get() && translateMessage.get() && dispatchMessage.get() &&
           postMessage.get() && sendMessage.get() && setWindowText.get() && getWindowLong.get() &&
           setWindowLong.get() && getSystemMetrics.get() && setWindowPos.get() && loadImage.get() && systemParametersInfo.get() &&
           initCommonControls.get();
}

// Creates the window centred on the primary monitor at the system's DPI; false without a display.
bool create(Window& w, std::string_view caption, int iconId) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    initCommonControls.get()(&controls);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HICON icon = HICON(loadImage.get()(instance, MAKEINTRESOURCEW(iconId), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));

    WNDCLASSEXW cls{sizeof cls};
    cls.style = CS_NOCLOSE;
    cls.lpfnWndProc = windowProc;
    cls.hInstance = instance;
    cls.hIcon = icon;
    cls.hbrBackground = HBRUSH(COLOR_BTNFACE + 1); // the colour the static text paints behind itself
    cls.lpszClassName = className;
    registerClass.get()(&cls);

    const std::wstring title = widen(caption);
    w.frame = createWindow.get()(WS_EX_DLGMODALFRAME, className, title.c_str(), WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0,
                                 nullptr, nullptr, instance, nullptr);
    if (!w.frame) return false;
    setWindowLong.get()(w.frame, GWLP_USERDATA, LONG_PTR(&w));
    sendMessage.get()(w.frame, WM_SETICON, ICON_BIG, LPARAM(icon));
    sendMessage.get()(w.frame, WM_SETICON, ICON_SMALL, LPARAM(icon));

    const UINT dpi = getDpiForWindow.get() ? getDpiForWindow.get()(w.frame) : 96;
    auto px = [dpi](int value) { return MulDiv(value, int(dpi), 96); };
    const int width = px(440), height = px(135);
    setWindowPos.get()(w.frame, nullptr, (getSystemMetrics.get()(SM_CXSCREEN) - width) / 2,
                 (getSystemMetrics.get()(SM_CYSCREEN) - height) / 2, width, height, SWP_NOZORDER);
    w.text = createWindow.get()(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP, px(20), px(20), px(390),
                                px(24), w.frame, nullptr, instance, nullptr);
    w.bar = createWindow.get()(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, px(20), px(54), px(390), px(22), w.frame,
                               nullptr, instance, nullptr);
    sendMessage.get()(w.bar, PBM_SETRANGE32, 0, 100);

    NONCLIENTMETRICSW metrics{sizeof metrics};
    if (createFont.get() && systemParametersInfo.get()(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        metrics.lfMessageFont.lfHeight = -px(12);
        w.font = createFont.get()(&metrics.lfMessageFont);
        sendMessage.get()(w.text, WM_SETFONT, WPARAM(w.font), TRUE);
    }
    update(w);
    showWindow.get()(w.frame, SW_SHOWNORMAL);
    return true;
}

} // namespace

void runWithProgressWindow(std::string_view caption, int iconId, const std::function<void(const ShowProgress&)>& work) {
    Shared shared;
    Window w;
    w.shared = &shared;
    if (!bound() || !create(w, caption, iconId)) {
        work([](std::string_view, std::optional<int>) {});
        return;
    }
    const HWND frame = w.frame;
    // Set when the work has ended, however it ended: unlike a message, it cannot be lost.
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::exception_ptr failure;
    std::thread worker;
    if (done) {
        try {
            worker = std::thread([&] {
                try {
                    work([&](std::string_view line, std::optional<int> percent) {
                        {
                            std::lock_guard hold(shared.lock);
                            shared.line = widen(line);
                            shared.percent = percent;
                        }
                        if (!shared.posted.exchange(true)) postMessage.get()(frame, updateMessage, 0, 0);
                    });
                } catch (...) {
                    failure = std::current_exception();
                }
                SetEvent(done.get());
            });
        } catch (const std::system_error&) {
        }
    }
    if (!worker.joinable()) {
        // No thread or event to be had: the work runs here, without the window.
        destroyWindow.get()(w.frame);
        if (w.font) deleteObject.get()(w.font);
        work([](std::string_view, std::optional<int>) {});
        return;
    }
    const HANDLE ended = done.get();
    while (msgWaitForMultipleObjects.get()(1, &ended, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG message;
        while (peekMessage.get()(&message, nullptr, 0, 0, PM_REMOVE)) {
            translateMessage.get()(&message);
            dispatchMessage.get()(&message);
        }
    }
    worker.join(); // the work has ended (or the wait failed, and the join waits for it)
    destroyWindow.get()(w.frame);
    if (w.font) deleteObject.get()(w.font);
    // A failure of the work reaches the caller once the window is gone, on the caller's thread.
    if (failure) std::rethrow_exception(failure);
}

} // namespace kalmera::ui
