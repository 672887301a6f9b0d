#pragma once

#include <windows.h>

#include <mutex>

namespace kalmera {

// A System32 DLL loaded once, at the first use of any of its functions.
class LazyDll {
public:
    explicit constexpr LazyDll(const wchar_t* name) : name_(name) {}
    HMODULE module();

private:
    const wchar_t* name_;
    std::once_flag once_;
    HMODULE module_ = nullptr;
};

// A function of a LazyDll, looked up at its first call.
template <class Signature>
class LazyFunction {
public:
    constexpr LazyFunction(LazyDll& dll, const char* name) : dll_(dll), name_(name) {}

    // Null when the DLL or the function is missing.
    Signature* get() {
        std::call_once(once_, [this] {
            if (HMODULE m = dll_.module())
                function_ = reinterpret_cast<Signature*>(reinterpret_cast<void*>(GetProcAddress(m, name_)));
        });
        return function_;
    }

private:
    LazyDll& dll_;
    const char* name_;
    std::once_flag once_;
    Signature* function_ = nullptr;
};

} // namespace kalmera
