#pragma once

#include <windows.h>

#include <utility>

namespace kalmera {

// Owns one handle and closes it with `Close`; INVALID_HANDLE_VALUE and null both mean "none".
template <class T, void (*Close)(T)>
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(T h) : handle_(h == T(INVALID_HANDLE_VALUE) ? nullptr : h) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    T get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    T release() { return std::exchange(handle_, nullptr); }
    void reset(T h = nullptr) {
        if (handle_) Close(handle_);
        handle_ = h;
    }

private:
    T handle_ = nullptr;
};

inline void closeKernelHandle(HANDLE h) { CloseHandle(h); }

using UniqueHandle = OwnedHandle<HANDLE, closeKernelHandle>;

} // namespace kalmera
