#pragma once

#include "platform/systemdll.h"

#include <windows.h>

namespace kalmera::user32 {

// user32.dll is bound at first use, so a run that shows no window (interface mode, unless
// its start fails) never loads it; one table for every unit that shows one.
inline LazyDll dll{L"user32.dll"};
inline LazyFunction<decltype(::RegisterClassExW)> registerClass{dll, "RegisterClassExW"};
inline LazyFunction<decltype(::CreateWindowExW)> createWindow{dll, "CreateWindowExW"};
inline LazyFunction<decltype(::DefWindowProcW)> defWindowProc{dll, "DefWindowProcW"};
inline LazyFunction<decltype(::DestroyWindow)> destroyWindow{dll, "DestroyWindow"};
inline LazyFunction<decltype(::ShowWindow)> showWindow{dll, "ShowWindow"};
inline LazyFunction<decltype(::MsgWaitForMultipleObjects)> msgWaitForMultipleObjects{dll, "MsgWaitForMultipleObjects"};
inline LazyFunction<decltype(::PeekMessageW)> peekMessage{dll, "PeekMessageW"};
inline LazyFunction<decltype(::TranslateMessage)> translateMessage{dll, "TranslateMessage"};
inline LazyFunction<decltype(::DispatchMessageW)> dispatchMessage{dll, "DispatchMessageW"};
inline LazyFunction<decltype(::PostMessageW)> postMessage{dll, "PostMessageW"};
inline LazyFunction<decltype(::SendMessageW)> sendMessage{dll, "SendMessageW"};
inline LazyFunction<decltype(::SetWindowTextW)> setWindowText{dll, "SetWindowTextW"};
inline LazyFunction<decltype(::GetWindowLongPtrW)> getWindowLong{dll, "GetWindowLongPtrW"};
inline LazyFunction<decltype(::SetWindowLongPtrW)> setWindowLong{dll, "SetWindowLongPtrW"};
inline LazyFunction<decltype(::GetSystemMetrics)> getSystemMetrics{dll, "GetSystemMetrics"};
inline LazyFunction<decltype(::SetWindowPos)> setWindowPos{dll, "SetWindowPos"};
inline LazyFunction<decltype(::LoadImageW)> loadImage{dll, "LoadImageW"};
inline LazyFunction<UINT WINAPI(HWND)> getDpiForWindow{dll, "GetDpiForWindow"};
inline LazyFunction<decltype(::GetShellWindow)> getShellWindow{dll, "GetShellWindow"};
inline LazyFunction<decltype(::FindWindowW)> findWindow{dll, "FindWindowW"};
inline LazyFunction<decltype(::GetWindowThreadProcessId)> getWindowThreadProcessId{dll, "GetWindowThreadProcessId"};
inline LazyFunction<decltype(::SystemParametersInfoW)> systemParametersInfo{dll, "SystemParametersInfoW"};
inline LazyFunction<decltype(::MessageBoxW)> messageBox{dll, "MessageBoxW"};
inline LazyFunction<decltype(::GetProcessWindowStation)> getProcessWindowStation{dll, "GetProcessWindowStation"};
inline LazyFunction<decltype(::GetUserObjectInformationW)> getUserObjectInformation{dll, "GetUserObjectInformationW"};

} // namespace kalmera::user32
