/*
 * Closes a Win32 handle once by keeping a single owner: a move leaves its source null, and
 * destructor and move assignment both release through Reset.
 */
#pragma once

#include <windows.h>

#include <utility>

namespace tvx::platform::win {

// Owns a kernel handle; both null and INVALID_HANDLE_VALUE mean none, as CreateEvent and
// CreateFile fail differently.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    // Without this test a self-move would close the handle and end up holding null.
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  void Reset() {
    if (Valid()) CloseHandle(handle_);
    // Null makes a second Reset, or the destructor after it, do nothing.
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace tvx::platform::win
