#include "platform/progress_window.h"

#include "platform/handle.h"
#include "platform/systemdll.h"
#include "platform/text.h"
#include "platform/user32_functions.h"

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

// Bound at first use like user32, so interface mode never loads gdi32 or comctl32.
LazyDll gdi32{L"gdi32.dll"};
LazyDll comctl32{L"comctl32.dll"}; // version 6 through the manifest's dependency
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
    std::atomic<HWND> frame = nullptr; // none until the window is made, if ever
};

void destroyWindow(HWND window) { user32::destroyWindow.get()(window); }
void deleteFont(HFONT font) { deleteObject.get()(font); }

struct Window {
    OwnedHandle<HFONT, deleteFont> font; // declared first: it outlives the window showing it
    OwnedHandle<HWND, destroyWindow> frame; // destroying it destroys the two below
    HWND text = nullptr, bar = nullptr;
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
    user32::setWindowText.get()(w.text, line.c_str());
    const bool marquee = !percent;
    if (marquee != w.marquee) {
        LONG_PTR style = user32::getWindowLong.get()(w.bar, GWL_STYLE);
        user32::setWindowLong.get()(w.bar, GWL_STYLE, marquee ? style | PBS_MARQUEE : style & ~LONG_PTR(PBS_MARQUEE));
        user32::sendMessage.get()(w.bar, PBM_SETMARQUEE, marquee, 30);
        w.marquee = marquee;
    }
    if (percent) user32::sendMessage.get()(w.bar, PBM_SETPOS, WPARAM(*percent), 0);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* w = reinterpret_cast<Window*>(user32::getWindowLong.get()(window, GWLP_USERDATA));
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
    return user32::defWindowProc.get()(window, message, wParam, lParam);
}

bool bound() {
    return user32::registerClass.get() && user32::createWindow.get() && user32::defWindowProc.get() &&
           user32::destroyWindow.get() && user32::showWindow.get() && user32::msgWaitForMultipleObjects.get() &&
           user32::peekMessage.get() && user32::translateMessage.get() && user32::dispatchMessage.get() &&
           user32::postMessage.get() && user32::sendMessage.get() && user32::setWindowText.get() &&
           user32::getWindowLong.get() && user32::setWindowLong.get() && user32::getSystemMetrics.get() &&
           user32::setWindowPos.get() && user32::loadImage.get() && user32::systemParametersInfo.get() &&
           initCommonControls.get();
}

// Creates the window centred on the primary monitor at the system's DPI; false without a display.
bool create(Window& w, std::string_view caption, int iconId) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    initCommonControls.get()(&controls);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HICON icon = HICON(
        user32::loadImage.get()(instance, MAKEINTRESOURCEW(iconId), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));

    WNDCLASSEXW cls{sizeof cls};
    cls.style = CS_NOCLOSE;
    cls.lpfnWndProc = windowProc;
    cls.hInstance = instance;
    cls.hIcon = icon;
    cls.hbrBackground = HBRUSH(COLOR_BTNFACE + 1); // the colour the static text paints behind itself
    cls.lpszClassName = className;
    user32::registerClass.get()(&cls);

    const std::wstring title = widen(caption);
    w.frame.reset(user32::createWindow.get()(WS_EX_DLGMODALFRAME, className, title.c_str(), WS_CAPTION | WS_SYSMENU, 0,
                                             0, 0, 0, nullptr, nullptr, instance, nullptr));
    if (!w.frame) return false;
    user32::setWindowLong.get()(w.frame.get(), GWLP_USERDATA, LONG_PTR(&w));
    user32::sendMessage.get()(w.frame.get(), WM_SETICON, ICON_BIG, LPARAM(icon));
    user32::sendMessage.get()(w.frame.get(), WM_SETICON, ICON_SMALL, LPARAM(icon));

    const UINT dpi = user32::getDpiForWindow.get() ? user32::getDpiForWindow.get()(w.frame.get()) : 96;
    auto px = [dpi](int value) { return MulDiv(value, int(dpi), 96); };
    const int width = px(440), height = px(135);
    user32::setWindowPos.get()(w.frame.get(), nullptr, (user32::getSystemMetrics.get()(SM_CXSCREEN) - width) / 2,
                               (user32::getSystemMetrics.get()(SM_CYSCREEN) - height) / 2, width, height, SWP_NOZORDER);
    w.text = user32::createWindow.get()(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP, px(20), px(20),
                                        px(390), px(24), w.frame.get(), nullptr, instance, nullptr);
    w.bar = user32::createWindow.get()(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, px(20), px(54), px(390), px(22),
                                       w.frame.get(), nullptr, instance, nullptr);
    user32::sendMessage.get()(w.bar, PBM_SETRANGE32, 0, 100);

    NONCLIENTMETRICSW metrics{sizeof metrics};
    if (createFont.get() && user32::systemParametersInfo.get()(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        metrics.lfMessageFont.lfHeight = -px(12);
        w.font.reset(createFont.get()(&metrics.lfMessageFont));
        user32::sendMessage.get()(w.text, WM_SETFONT, WPARAM(w.font.get()), TRUE);
    }
    // From here on the worker posts; what it set before is shown now.
    w.shared->frame = w.frame.get();
    update(w);
    user32::showWindow.get()(w.frame.get(), SW_SHOWNORMAL);
    return true;
}

} // namespace

void runWithProgressWindow(std::string_view caption, int iconId, const std::function<void(const ShowProgress&)>& work) {
    Shared shared;
    // Set when the work has ended, however it ended: unlike a message, it cannot be lost.
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::exception_ptr failure;
    std::jthread worker; // joined however this returns: the work uses what is above
    // The work starts before the window is made: the first window of a session may wait for
    // the desktop to start, and nothing in the work needs the window.
    if (done) {
        try {
            worker = std::jthread([&] {
                try {
                    work([&](std::string_view line, std::optional<int> percent) {
                        {
                            std::lock_guard hold(shared.lock);
                            shared.line = widen(line);
                            shared.percent = percent;
                        }
                        const HWND frame = shared.frame;
                        if (frame && !shared.posted.exchange(true))
                            user32::postMessage.get()(frame, updateMessage, 0, 0);
                    });
                } catch (...) {
                    failure = std::current_exception();
                }
                SetEvent(done.get());
            });
        } catch (const std::system_error&) {}
    }
    if (!worker.joinable()) {
        // No thread or event to be had: the work runs here, without the window.
        work([](std::string_view, std::optional<int>) {});
        return;
    }
    const HANDLE ended = done.get();
    Window w;
    w.shared = &shared;
    // Work done before the window could come needs no window; without a display there is none.
    if (WaitForSingleObject(ended, 0) == WAIT_TIMEOUT && bound() && create(w, caption, iconId)) {
        while (user32::msgWaitForMultipleObjects.get()(1, &ended, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
            MSG message;
            while (user32::peekMessage.get()(&message, nullptr, 0, 0, PM_REMOVE)) {
                user32::translateMessage.get()(&message);
                user32::dispatchMessage.get()(&message);
            }
        }
    }
    worker.join(); // the work has ended (or the wait failed, and the join waits for it)
    w.frame.reset();
    // A failure of the work reaches the caller once the window is gone, on the caller's thread.
    if (failure) std::rethrow_exception(failure);
}

} // namespace kalmera::ui
