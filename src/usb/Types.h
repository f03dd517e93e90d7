#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace tvx::platform {
class TObject;
}

namespace tvx::usb {

enum TDirection : uint8_t { dRead = 0, dWrite = 1 };

// Numbered like the transfer-type bits of an endpoint descriptor's attributes.
enum TTransferMode : uint8_t { tmControl = 0, tmIsochronous = 1, tmBulk = 2, tmInterrupt = 3 };

// The standard USB endpoint descriptor.
struct TEndPointDescriptor {
  uint8_t bLength = 0;
  uint8_t bDescriptorType = 0;
  uint8_t bEndPointAdress = 0;  // bit 7: input endpoint; bits 0-4: endpoint number
  uint8_t bmAttributes = 0;     // bits 0-1: transfer type
  uint16_t wMaxPacketSize = 0;
  uint8_t bInterval = 0;
};

inline constexpr size_t kEndPointDescriptorSize = 7;

// Decodes the 7 wire bytes, little-endian; false when fewer are given.
bool DecodeEndPointDescriptor(std::span<const uint8_t> bytes, TEndPointDescriptor& descriptor);

// The largest report or packet that the transport's buffers take.
inline constexpr uint32_t kMaxTransferSize = 32768;

using TNotifyEvent = std::function<void(platform::TObject* Sender)>;

}  // namespace tvx::usb
