#include "container/HexReader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>

namespace tvx::container {

namespace {

// The record types of Intel HEX, 0 to 5 in this order.
enum RecordType { kData, kEndOfFile, kSegmentAddress, kStartSegment, kLinearAddress, kStartLinear };

// What a malformed field of the carried firmware has always been reported as.
constexpr char kMalformed[] = "Allgemeine Zugriffsverletzung";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Only 'A'-'F' and 'a'-'f' become 'a'-'f' when the bit of lower case is set.
  const int lower = c | 0x20;
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// A field of width hexadecimal characters from pos; one cut short by the end of the line is
// read from what remains, one with nothing left is malformed.
bool Field(std::string_view line, size_t& pos, size_t width, uint32_t& value) {
  if (pos >= line.size()) return false;
  value = 0;
  for (size_t i = 0; i < width && pos < line.size(); ++i, ++pos) {
    const int digit = HexDigit(line[pos]);
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

}  // namespace

struct HexReader::Record {
  uint32_t count = 0;
  uint32_t offset = 0;
  uint32_t type = 0;
  // A lenient address record with fewer than two data bytes reads zeros for the missing ones.
  std::array<uint8_t, 255> data{};
};

HexReader::HexReader(HexMode mode, HexDataSink onData) : mode_(mode), onData_(std::move(onData)) {}

std::string HexReader::StrictRecord(std::string_view line, Record& record) const {
  if (ended_) return "Nach dem Dateiende-Satz folgen weitere Zeilen.";
  if (line[0] != ':') return "Das ist kein Satz einer Intel-HEX-Datei (kein ':' am Anfang).";
  if (line.size() % 2 == 0 || line.size() < 11) return "Der Satz ist unvollständig.";
  const auto bytes = BytesFromHex(line.substr(1));
  if (!bytes) return "Der Satz enthält Zeichen, die keine Hexadezimalziffern sind.";
  record.count = (*bytes)[0];
  if (bytes->size() != record.count + 5) {
    return "Die Länge des Satzes passt nicht zu seiner Byteanzahl.";
  }
  uint8_t sum = 0;
  for (const uint8_t b : *bytes)
    sum = static_cast<uint8_t>(sum + b);
  if (sum != 0) return "Die Prüfsumme des Satzes stimmt nicht.";
  record.offset = uint32_t{(*bytes)[1]} << 8 | (*bytes)[2];
  record.type = (*bytes)[3];
  std::copy_n(bytes->begin() + 4, record.count, record.data.begin());
  if ((record.type == kSegmentAddress || record.type == kLinearAddress) && record.count != 2) {
    return "Ein Adresssatz muss genau 2 Datenbytes haben.";
  }
  if (record.type > kStartLinear) return "Unbekannter Satztyp " + std::to_string(record.type) + ".";
  return {};
}

bool HexReader::LenientRecord(std::string_view line, Record& record) {
  size_t pos = 1;
  bool read = Field(line, pos, 2, record.count) && Field(line, pos, 4, record.offset) &&
              Field(line, pos, 2, record.type);
  for (uint32_t i = 0; read && i < record.count; ++i) {
    uint32_t byte = 0;
    read = Field(line, pos, 2, byte);
    record.data[i] = static_cast<uint8_t>(byte);
  }
  return read;
}

bool HexReader::Line(std::string_view line, std::string& error) {
  ++lineNumber_;
  Record record;
  if (mode_ == HexMode::kStrict) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (line.empty()) return true;
    if (const std::string why = StrictRecord(line, record); !why.empty()) {
      error = "Zeile " + std::to_string(lineNumber_) + ": " + why;
      return false;
    }
  } else if (line.empty() || line[0] != ':') {
    return true;
  } else if (!LenientRecord(line, record)) {
    error = kMalformed;
    return false;
  }
  return Place(record, error);
}

bool HexReader::Place(const Record& record, std::string& error) {
  if (record.type == kEndOfFile) ended_ = true;
  if (record.type == kSegmentAddress || record.type == kLinearAddress) {
    base_ = (uint32_t{record.data[0]} << 8 | record.data[1])
            << (record.type == kLinearAddress ? 16 : 4);
  }
  // Start addresses and the rest write nothing; neither does an empty data record, wherever
  // it stands.
  if (record.type != kData || record.count == 0) return true;
  const uint32_t address = base_ + record.offset;
  const uint64_t end = uint64_t{address} + record.count;
  // The lenient reading names no line: a run of records stays one piece.
  if (mode_ == HexMode::kLenient && !pieces_.empty() && pieces_.back().end == address) {
    pieces_.back().end = end;
  } else {
    pieces_.push_back({address, end, lineNumber_});
  }
  summary_.dataBytes += record.count;
  return !onData_ || onData_({address, std::span(record.data).first(record.count)}, error);
}

std::optional<HexSummary> HexReader::Finish(std::string& error) {
  const bool strict = mode_ == HexMode::kStrict;
  if (strict && !ended_) {
    error = "Der Dateiende-Satz fehlt: die Datei ist unvollständig.";
    return std::nullopt;
  }
  // Data records without bytes write nothing: such a file would only erase the station.
  if (strict && summary_.dataBytes == 0) {
    error = "Die Datei enthält keine Daten.";
    return std::nullopt;
  }
  std::sort(pieces_.begin(), pieces_.end(),
            [](const Piece& a, const Piece& b) { return a.begin < b.begin; });
  for (size_t i = 1; strict && i < pieces_.size(); ++i) {
    if (pieces_[i].begin < pieces_[i - 1].end) {
      error = "Die Sätze in den Zeilen " + std::to_string(pieces_[i - 1].line) + " und " +
              std::to_string(pieces_[i].line) + " beschreiben dieselben Adressen.";
      return std::nullopt;
    }
  }
  std::vector<AddressRange>& ranges = summary_.ranges;
  for (const Piece& piece : pieces_) {
    if (strict && piece.end > 0x100000000ULL) {
      error = "Zeile " + std::to_string(piece.line) +
              ": Die Daten reichen über den 32-Bit-Adressraum hinaus.";
      return std::nullopt;
    }
    if (!ranges.empty() && piece.begin <= ranges.back().end) {
      ranges.back().end = std::max(ranges.back().end, piece.end);
    } else {
      ranges.push_back({static_cast<uint32_t>(piece.begin), piece.end});
    }
  }
  return std::move(summary_);
}

bool HexReader::Lines(std::string_view text, std::string& error) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!Line(line, error)) return false;
  }
  return true;
}

std::optional<HexSummary> ReadHexText(std::string_view text, HexMode mode, std::string& error,
                                      HexDataSink onData) {
  HexReader reader(mode, std::move(onData));
  if (!reader.Lines(text, error)) return std::nullopt;
  return reader.Finish(error);
}

std::optional<HexSummary> CheckHexText(std::string_view text, std::string& error) {
  return ReadHexText(text, HexMode::kStrict, error);
}

HexWindow::HexWindow(uint32_t size, bool name) : bytes(size, 0xFF), named(name ? size : 0, false) {}

HexDataSink PlaceInto(HexWindow& window, uint32_t base) {
  return [&window, base](const HexData& data, std::string& error) {
    const uint64_t end = uint64_t{data.address} + data.bytes.size();
    if (data.address < base || end > uint64_t{base} + window.bytes.size()) {
      char relative[16];
      std::snprintf(relative, sizeof relative, "%08X", data.address - base);
      error = std::string("Die Adresse 0x") + relative + " liegt ausserhalb des Flashbereichs";
      return false;
    }
    const auto at = static_cast<std::ptrdiff_t>(data.address - base);
    std::copy(data.bytes.begin(), data.bytes.end(), window.bytes.begin() + at);
    if (!window.named.empty()) std::fill_n(window.named.begin() + at, data.bytes.size(), true);
    return true;
  };
}

std::optional<HexWindow> ReadHexWindow(std::string_view text, HexMode mode, uint32_t base,
                                       uint32_t size, std::string& error) {
  HexWindow window(size, true);
  if (!ReadHexText(text, mode, error, PlaceInto(window, base))) return std::nullopt;
  return window;
}

std::string RangeText(const AddressRange& range) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08X-0x%08X", range.begin,
                static_cast<uint32_t>(range.end - 1));
  return text;
}

std::optional<std::string> OutsideWindow(const HexSummary& summary, uint32_t base, uint32_t size) {
  const uint64_t end = static_cast<uint64_t>(base) + size;
  for (const AddressRange& range : summary.ranges) {
    if (range.begin < base || range.end > end) {
      return "Die Daten " + RangeText(range) + " liegen außerhalb des Speichers der Station (" +
             RangeText({base, end}) + ").";
    }
  }
  return std::nullopt;
}

std::optional<AddressRange> FirstInside(const HexSummary& summary, uint32_t base, uint32_t size) {
  const uint64_t end = static_cast<uint64_t>(base) + size;
  for (const AddressRange& range : summary.ranges) {
    const uint64_t begin = std::max<uint64_t>(range.begin, base);
    const uint64_t until = std::min<uint64_t>(range.end, end);
    if (begin < until) return AddressRange{static_cast<uint32_t>(begin), until};
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> BytesFromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace tvx::container
