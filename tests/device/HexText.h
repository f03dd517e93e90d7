#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tvx::device {

namespace fs = std::filesystem;

// A HEX file in a temporary folder; removed with the object.
class HexFile {
 public:
  explicit HexFile(const std::string& text) {
    path_ = fs::temp_directory_path() /
            ("tvx-hex-" + std::to_string(getpid()) + "-" + std::to_string(counter_++) + ".hex");
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~HexFile() { fs::remove(path_); }
  std::string Path() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// One Intel HEX record with its checksum and CR LF.
inline std::string Record(uint16_t offset, uint8_t type, const std::vector<uint8_t>& data) {
  uint8_t sum = static_cast<uint8_t>(data.size() + (offset >> 8) + (offset & 0xFF) + type);
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset,
                type);
  std::string line = head;
  for (uint8_t b : data) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
    sum = static_cast<uint8_t>(sum + b);
  }
  char check[4];
  std::snprintf(check, sizeof check, "%02X", static_cast<uint8_t>(-sum) & 0xFF);
  return line + check + "\r\n";
}

// Data at a station address as HEX text: extended linear address records where needed, then
// 16-byte data records.
inline std::string HexOf(uint32_t address, const std::vector<uint8_t>& data) {
  std::string text;
  int upper = -1;
  for (size_t at = 0; at < data.size(); at += 16) {
    const uint32_t a = address + static_cast<uint32_t>(at);
    if (static_cast<int>(a >> 16) != upper) {
      upper = static_cast<int>(a >> 16);
      text += Record(0, 4, {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16)});
    }
    const size_t n = std::min<size_t>(16, data.size() - at);
    text += Record(static_cast<uint16_t>(a & 0xFFFF), 0,
                   std::vector<uint8_t>(data.begin() + static_cast<long>(at),
                                        data.begin() + static_cast<long>(at + n)));
  }
  return text;
}

}  // namespace tvx::device
