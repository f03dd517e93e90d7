#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::container {
class TStringContainer;
}

namespace tvx::device {

// The station's flash window as one byte block: byte i stands for station address flash base
// + i; bytes that no data record sets are 0xFF, like erased flash.
using TFirmwareImage = std::vector<uint8_t>;

// Which bytes of an image the HEX text names, 0xFF data included: entry i for image byte i.
using TNamedBytes = std::vector<bool>;

// The largest window an image is built for.
inline constexpr uint64_t kMaxWindowSize = 64u * 1024 * 1024;

// Turns Intel HEX lines into an image of the window: from the file when FileName is not
// empty, else from the container. nullopt with the reason in Error (empty for a window of 0).
// Named, when given, receives which bytes the data records set.
std::optional<TFirmwareImage> BuildFirmwareEx(uint32_t FlashBase, uint32_t WindowSize,
                                              const std::string& FileName,
                                              const container::TStringContainer* Container,
                                              std::string& Error, TNamedBytes* Named = nullptr);
// The same from HEX text held in memory: a file read once, so that what was checked is what is
// written.
std::optional<TFirmwareImage> BuildFirmwareEx(uint32_t FlashBase, uint32_t WindowSize,
                                              std::string_view HexText, std::string& Error,
                                              TNamedBytes* Named = nullptr);

}  // namespace tvx::device
