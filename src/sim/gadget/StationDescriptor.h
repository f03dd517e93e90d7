#pragma once

#include <array>
#include <cstdint>

namespace tvx::sim::gadget {

// The station's HID report descriptor: one vendor-defined collection with a 64-byte input and a
// 64-byte output report, no report identifiers.
inline constexpr std::array<uint8_t, 34> kStationReportDescriptor{
    0x06, 0x00, 0xFF,  // usage page: vendor defined
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection: application
    0x09, 0x01,        //   usage 1
    0x15, 0x00,        //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,        //   report size: 8 bits
    0x95, 0x40,        //   report count: 64
    0x81, 0x02,        //   input: data, variable, absolute
    0x09, 0x01,        //   usage 1
    0x15, 0x00,        //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,        //   report size: 8 bits
    0x95, 0x40,        //   report count: 64
    0x91, 0x02,        //   output: data, variable, absolute
    0xC0,              // end collection
};

}  // namespace tvx::sim::gadget
