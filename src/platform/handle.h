#pragma once

#include <cstdint>
#include <utility>

namespace kalmera {

// Owns one handle and closes it with `Close`; the invalid value (-1) and null both mean "none".
// `T` is the handle's pointer type; no Windows header is needed to hold one.
template <class T, void (*Close)(T)>
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(T h) : handle_(reinterpret_cast<std::intptr_t>(h) == -1 ? nullptr : h) {}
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

// CloseHandle, for the kernel objects a UniqueHandle holds (a HANDLE is a void*).
void closeKernelHandle(void* h);

using UniqueHandle = OwnedHandle<void*, closeKernelHandle>;

} // namespace kalmera
