// Owners of the window's system objects: each handle has exactly one owner, which gives it back
// when it goes.
#pragma once

#include <windows.h>

#include <utility>

namespace qorvex::win32 {

/// Owns a top-level window: destroys it unless the window went first (Release on WM_NCDESTROY).
class WindowHandle {
 public:
  WindowHandle() = default;
  explicit WindowHandle(HWND hwnd) : hwnd_(hwnd) {}
  ~WindowHandle() { Reset(); }
  WindowHandle(const WindowHandle&) = delete;
  WindowHandle& operator=(const WindowHandle&) = delete;
  WindowHandle(WindowHandle&& other) noexcept : hwnd_(std::exchange(other.hwnd_, nullptr)) {}
  WindowHandle& operator=(WindowHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      hwnd_ = std::exchange(other.hwnd_, nullptr);
    }
    return *this;
  }

  HWND get() const { return hwnd_; }
  explicit operator bool() const { return hwnd_ != nullptr; }
  /// The window is gone already: forget it without destroying it.
  void Release() { hwnd_ = nullptr; }
  void Reset() {
    if (hwnd_ != nullptr) DestroyWindow(std::exchange(hwnd_, nullptr));
  }

 private:
  HWND hwnd_ = nullptr;
};

/// Owns a GDI object (a font here) and deletes it when it goes.
template <typename Handle>
class GdiHandle {
 public:
  GdiHandle() = default;
  explicit GdiHandle(Handle handle) : handle_(handle) {}
  ~GdiHandle() { Reset(); }
  GdiHandle(const GdiHandle&) = delete;
  GdiHandle& operator=(const GdiHandle&) = delete;

  Handle get() const { return handle_; }
  void Reset(Handle handle = nullptr) {
    if (handle_ != nullptr) DeleteObject(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = nullptr;
};

}  // namespace qorvex::win32
