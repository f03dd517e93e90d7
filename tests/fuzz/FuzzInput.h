#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tvx::fuzz {

// The fuzzer's bytes taken from the front: numbers for the choices a target makes, and the rest
// as the outside input itself. Past the end every number is 0.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data, size) {}

  bool Empty() const { return data_.empty(); }
  size_t Left() const { return data_.size(); }

  uint8_t Byte() {
    if (data_.empty()) return 0;
    const uint8_t b = data_.front();
    data_ = data_.subspan(1);
    return b;
  }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() { return static_cast<uint32_t>(U16() | uint32_t{U16()} << 16); }

  // At most n bytes.
  std::span<const uint8_t> Bytes(size_t n) {
    const auto taken = data_.first(n < data_.size() ? n : data_.size());
    data_ = data_.subspan(taken.size());
    return taken;
  }
  std::span<const uint8_t> Rest() { return Bytes(data_.size()); }

  // Up to the next NUL (not included) or the end.
  std::string_view Text() {
    size_t n = 0;
    while (n < data_.size() && data_[n] != 0)
      ++n;
    const std::string_view text(reinterpret_cast<const char*>(data_.data()), n);
    data_ = data_.subspan(n < data_.size() ? n + 1 : n);
    return text;
  }
  std::string_view RestText() {
    const auto rest = Rest();
    return {reinterpret_cast<const char*>(rest.data()), rest.size()};
  }

 private:
  std::span<const uint8_t> data_;
};

}  // namespace tvx::fuzz
