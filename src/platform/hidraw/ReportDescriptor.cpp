#include "platform/hidraw/ReportDescriptor.h"

#include <array>
#include <cstddef>
#include <vector>

namespace tvx::platform::hidraw {

namespace {

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2, kReserved = 3 };

enum MainTag : uint8_t {
  kInput = 0x8,
  kOutput = 0x9,
  kCollection = 0xA,
  kFeature = 0xB,
  kEndCollection = 0xC,
};

enum GlobalTag : uint8_t {
  kReportSize = 0x7,
  kReportId = 0x8,
  kReportCount = 0x9,
  kPush = 0xA,
  kPop = 0xB,
};

constexpr uint8_t kLongItemPrefix = 0xFE;

// The longest report whose length plus the identifier byte still fits in HidCaps.
constexpr uint64_t kMaxReportBits = (uint64_t{0xFFFF} - 1) * 8;

// The global items that decide report lengths; Push and Pop save and restore them together.
struct Globals {
  uint32_t reportSize = 0;
  uint32_t reportCount = 0;
  uint8_t reportId = 0;
};

enum Kind : size_t { kInputKind, kOutputKind, kFeatureKind, kKindCount };

// Bits per report identifier for one kind of report.
using ReportBits = std::array<uint64_t, 256>;

uint16_t ByteLength(const ReportBits& reports) {
  uint64_t longest = 0;
  for (const uint64_t bits : reports) {
    if (bits > longest) longest = bits;
  }
  // A kind the device declares no bits of has no report at all.
  if (longest == 0) return 0;
  return static_cast<uint16_t>((longest + 7) / 8 + 1);
}

}  // namespace

std::optional<ReportDescriptorInfo> ParseReportDescriptor(std::span<const uint8_t> descriptor) {
  std::array<ReportBits, kKindCount> bits{};
  std::vector<Globals> stack;
  Globals globals;
  size_t depth = 0;
  bool numbered = false;

  size_t pos = 0;
  while (pos < descriptor.size()) {
    const uint8_t prefix = descriptor[pos];
    if (prefix == kLongItemPrefix) {
      // No long item tags are defined: skip its data.
      if (descriptor.size() - pos < 3) return std::nullopt;
      const size_t dataSize = descriptor[pos + 1];
      if (descriptor.size() - pos - 3 < dataSize) return std::nullopt;
      pos += 3 + dataSize;
      continue;
    }

    const size_t sizeCode = prefix & 0x3u;
    const size_t dataSize = sizeCode == 3 ? 4 : sizeCode;
    const auto type = static_cast<uint8_t>((prefix >> 2) & 0x3u);
    const auto tag = static_cast<uint8_t>((prefix >> 4) & 0xFu);
    if (descriptor.size() - pos - 1 < dataSize) return std::nullopt;
    uint32_t data = 0;
    for (size_t i = 0; i < dataSize; ++i) {
      data |= static_cast<uint32_t>(descriptor[pos + 1 + i]) << (8 * i);
    }
    pos += 1 + dataSize;

    if (type == kMain) {
      size_t kind = kKindCount;
      switch (tag) {
        case kInput:
          kind = kInputKind;
          break;
        case kOutput:
          kind = kOutputKind;
          break;
        case kFeature:
          kind = kFeatureKind;
          break;
        case kCollection:
          ++depth;
          break;
        case kEndCollection:
          if (depth == 0) return std::nullopt;
          --depth;
          break;
        default:
          break;
      }
      if (kind != kKindCount) {
        // Both factors are below 2^32, so neither the product nor the sum can wrap.
        uint64_t& total = bits[kind][globals.reportId];
        total += uint64_t{globals.reportSize} * globals.reportCount;
        if (total > kMaxReportBits) return std::nullopt;
      }
    } else if (type == kGlobal) {
      switch (tag) {
        case kReportSize:
          globals.reportSize = data;
          break;
        case kReportCount:
          globals.reportCount = data;
          break;
        case kReportId:
          // Identifier 0 is reserved for devices that do not number their reports.
          if (data == 0 || data > 0xFF) return std::nullopt;
          globals.reportId = static_cast<uint8_t>(data);
          numbered = true;
          break;
        case kPush:
          stack.push_back(globals);
          break;
        case kPop:
          if (stack.empty()) return std::nullopt;
          globals = stack.back();
          stack.pop_back();
          break;
        default:
          break;
      }
    }
    // Local and reserved items do not change report lengths.
  }
  if (depth != 0) return std::nullopt;

  ReportDescriptorInfo info;
  info.caps.InputReportByteLength = ByteLength(bits[kInputKind]);
  info.caps.OutputReportByteLength = ByteLength(bits[kOutputKind]);
  info.caps.FeatureReportByteLength = ByteLength(bits[kFeatureKind]);
  info.numberedReports = numbered;
  return info;
}

}  // namespace tvx::platform::hidraw
