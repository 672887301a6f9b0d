#pragma once

#include "platform/systemdll.h"

#include <windows.h>
#include <objbase.h>

namespace kalmera::ole32 {

// COM is bound at its first use, never at link time: the page's start loads none of it. One
// table for every unit that needs it.
inline LazyDll dll{L"ole32.dll"};
inline LazyFunction<decltype(::CoTaskMemFree)> taskMemFree{dll, "CoTaskMemFree"};
inline LazyFunction<decltype(::CoInitializeEx)> initialize{dll, "CoInitializeEx"};
inline LazyFunction<decltype(::CoUninitialize)> uninitialize{dll, "CoUninitialize"};
inline LazyFunction<decltype(::CoCreateInstance)> createInstance{dll, "CoCreateInstance"};

} // namespace kalmera::ole32
