#pragma once

// The one reader of Intel HEX: strictly for a file a user hands us, leniently for the firmware
// the program carries, which has always been read that way. Both place the same records.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::container {

enum class HexMode {
  // Every non-empty line a whole record with a correct checksum and a known type, an end record
  // with nothing after it, at least one data byte, no address written twice, nothing beyond 32
  // bits. An error names its line wherever it has one.
  kStrict,
  // Lines that do not start with ':' are skipped, checksums are not read, the end record does
  // not stop reading, a field cut short by the line's end is read from what remains, and later
  // records overwrite earlier ones. Only a field that holds no hexadecimal digit is an error.
  kLenient,
};

// A range of addresses that an Intel HEX file writes: [begin, end). The end is wide enough
// for data that reaches the last 32-bit address.
struct AddressRange {
  uint32_t begin = 0;
  uint64_t end = 0;
};

// What a reading of Intel HEX found.
struct HexSummary {
  std::vector<AddressRange> ranges;  // merged, ascending
  uint32_t dataBytes = 0;
};

// A data record's bytes at their address, handed on as it is read.
struct HexData {
  uint32_t address = 0;
  std::span<const uint8_t> bytes;
};
// False with a message ends the reading with that message.
using HexDataSink = std::function<bool(const HexData& data, std::string& error)>;

// Reads line by line, as a text or as a source that holds its lines apart gives them.
class HexReader {
 public:
  // onData receives each data record that has bytes, in line order; a strict reading may still
  // refuse the file after it (Finish).
  explicit HexReader(HexMode mode, HexDataSink onData = nullptr);

  // One line, without its '\n'. False with the message when the line is refused or onData
  // refused its data; reading ends there.
  bool Line(std::string_view line, std::string& error);
  // Each line of text, whose lines end in '\n' (or "\r\n").
  bool Lines(std::string_view text, std::string& error);
  // After the last line: what the lines held, or nullopt with the message when the strict
  // reading refuses the file as a whole.
  std::optional<HexSummary> Finish(std::string& error);

 private:
  struct Record;
  struct Piece {
    uint64_t begin;
    uint64_t end;
    int line;
  };

  // Why the strict reading refuses the line's record; empty when it takes it.
  std::string StrictRecord(std::string_view line, Record& record) const;
  // False for a field that holds no hexadecimal digit.
  static bool LenientRecord(std::string_view line, Record& record);
  bool Place(const Record& record, std::string& error);

  const HexMode mode_;
  HexDataSink onData_;
  std::vector<Piece> pieces_;
  HexSummary summary_;
  uint32_t base_ = 0;  // set by the last extended address record
  int lineNumber_ = 0;
  bool ended_ = false;
};

// The lines of text read whole.
std::optional<HexSummary> ReadHexText(std::string_view text, HexMode mode, std::string& error,
                                      HexDataSink onData = nullptr);
// The strict reading of a user's file: nullopt with a German message that names the line.
std::optional<HexSummary> CheckHexText(std::string_view text, std::string& error);

// The window [base, base + size) as the text fills it: 0xFF where no data record writes, as
// erased flash is.
struct HexWindow {
  // name: whether to keep which bytes the records write.
  HexWindow(uint32_t size, bool name);
  std::vector<uint8_t> bytes;
  std::vector<bool> named;  // which bytes a data record writes, 0xFF data included; or empty
};
// Places each data record into window, whose bytes stand for the addresses from base on; a
// record that does not lie wholly inside is refused with the address it has relative to base.
HexDataSink PlaceInto(HexWindow& window, uint32_t base);
// The window of size bytes from base that the text fills; nullopt with the message otherwise.
std::optional<HexWindow> ReadHexWindow(std::string_view text, HexMode mode, uint32_t base,
                                       uint32_t size, std::string& error);

// nullopt when every range lies in [base, base + size); else the message that names the first
// range outside.
std::optional<std::string> OutsideWindow(const HexSummary& summary, uint32_t base, uint32_t size);

// The part of the first range that reaches into [base, base + size), if any.
std::optional<AddressRange> FirstInside(const HexSummary& summary, uint32_t base, uint32_t size);

// "0x40008000-0x4000FFFF" (the last address included).
std::string RangeText(const AddressRange& range);

// Hexadecimal pairs (either case, nothing between them) as bytes; nullopt for anything else.
std::optional<std::vector<uint8_t>> BytesFromHex(std::string_view text);

}  // namespace tvx::container
