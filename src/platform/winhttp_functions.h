#pragma once

#include "platform/systemdll.h"

#include <windows.h>
#include <winhttp.h>

namespace kalmera::winhttp {

// winhttp.dll is not a Known DLL: it is bound from System32 at first use, never at link time.
inline LazyDll dll{L"winhttp.dll"};
inline LazyFunction<decltype(::WinHttpOpen)> open{dll, "WinHttpOpen"};
inline LazyFunction<decltype(::WinHttpConnect)> connect{dll, "WinHttpConnect"};
inline LazyFunction<decltype(::WinHttpOpenRequest)> openRequest{dll, "WinHttpOpenRequest"};
inline LazyFunction<decltype(::WinHttpSetStatusCallback)> setStatusCallback{dll, "WinHttpSetStatusCallback"};
inline LazyFunction<decltype(::WinHttpSetOption)> setOption{dll, "WinHttpSetOption"};
inline LazyFunction<decltype(::WinHttpSendRequest)> sendRequest{dll, "WinHttpSendRequest"};
inline LazyFunction<decltype(::WinHttpSetCredentials)> setCredentials{dll, "WinHttpSetCredentials"};
inline LazyFunction<decltype(::WinHttpQueryAuthSchemes)> queryAuthSchemes{dll, "WinHttpQueryAuthSchemes"};
inline LazyFunction<decltype(::WinHttpReceiveResponse)> receiveResponse{dll, "WinHttpReceiveResponse"};
inline LazyFunction<decltype(::WinHttpQueryHeaders)> queryHeaders{dll, "WinHttpQueryHeaders"};
inline LazyFunction<decltype(::WinHttpQueryDataAvailable)> queryDataAvailable{dll, "WinHttpQueryDataAvailable"};
inline LazyFunction<decltype(::WinHttpReadData)> readData{dll, "WinHttpReadData"};
inline LazyFunction<decltype(::WinHttpCloseHandle)> closeHandle{dll, "WinHttpCloseHandle"};
inline LazyFunction<decltype(::WinHttpCrackUrl)> crackUrl{dll, "WinHttpCrackUrl"};
inline LazyFunction<decltype(::WinHttpCreateUrl)> createUrl{dll, "WinHttpCreateUrl"};

} // namespace kalmera::winhttp
