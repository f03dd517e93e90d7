/*
 * Unpacks a raw endpoint descriptor field by field, leaving the output untouched when the input is
 * too short.
 */
#include "usb/Types.h"

namespace tvx::usb {

bool DecodeEndPointDescriptor(std::span<const uint8_t> bytes, TEndPointDescriptor& descriptor) {
  if (bytes.size() < kEndPointDescriptorSize) return false;
  descriptor.bLength = bytes[0];
  descriptor.bDescriptorType = bytes[1];
  descriptor.bEndPointAdress = bytes[2];
  descriptor.bmAttributes = bytes[3];
  // Low byte first: 0x40, 0x01 gives 0x0140, or 320.
  descriptor.wMaxPacketSize = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
  descriptor.bInterval = bytes[6];
  return true;
}

}  // namespace tvx::usb
