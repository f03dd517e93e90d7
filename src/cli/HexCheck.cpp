/*
 * Validates the text of an Intel HEX file and reports which addresses it writes. CheckHexText goes
 * through the lines once, checking each record and collecting one Piece per data record, then
 * sorts the pieces to find overlaps and joins neighbours into ranges. The resulting HexSummary is
 * what OutsideWindow and FirstInside compare with a memory window. Ranges are half-open and their
 * ends are 64 bits wide, so data up to the last 32-bit address can be expressed.
 */
#include "cli/HexCheck.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace tvx::cli {

namespace {

constexpr uint8_t kData = 0x00;
constexpr uint8_t kEndOfFile = 0x01;
constexpr uint8_t kSegmentAddress = 0x02;
constexpr uint8_t kStartSegment = 0x03;
constexpr uint8_t kLinearAddress = 0x04;
constexpr uint8_t kStartLinear = 0x05;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string LineError(int line, const std::string& what) {
  return "Zeile " + std::to_string(line) + ": " + what;
}

// Both bounds need 64 bits: with base 0xFFFF0000, offset 0xFFFF and 255 data bytes the end lies
// beyond 32 bits. The line is kept because sorting loses the file order that messages refer to.
struct Piece {
  uint64_t begin;
  uint64_t end;
  int line;
};

}  // namespace

// The range must not be empty, since the last address is end - 1. An end of 0x100000000 prints as
// 0xFFFFFFFF.
std::string RangeText(const AddressRange& range) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08X-0x%08X", range.begin,
                static_cast<uint32_t>(range.end - 1));
  return text;
}

std::optional<HexSummary> CheckHexText(const std::string& text, std::string& error) {
  std::vector<Piece> pieces;
  HexSummary summary;
  uint64_t base = 0;
  bool ended = false;
  int lineNumber = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    ++lineNumber;
    // getline splits at the line feed, so files with CRLF line ends leave a carriage return here.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    if (line.empty()) continue;
    if (ended) {
      error = LineError(lineNumber, "Nach dem Dateiende-Satz folgen weitere Zeilen.");
      return std::nullopt;
    }
    if (line[0] != ':') {
      error =
          LineError(lineNumber, "Das ist kein Satz einer Intel-HEX-Datei (kein ':' am Anfang).");
      return std::nullopt;
    }
    // A colon plus digit pairs has an odd length, and the shortest record has 5 bytes, hence 11
    // characters. This also keeps line[i + 1] and bytes[0] to bytes[3] within bounds.
    if (line.size() % 2 == 0 || line.size() < 11) {
      error = LineError(lineNumber, "Der Satz ist unvollständig.");
      return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i < line.size(); i += 2) {
      const int high = HexDigit(line[i]);
      const int low = HexDigit(line[i + 1]);
      if (high < 0 || low < 0) {
        error =
            LineError(lineNumber, "Der Satz enthält Zeichen, die keine Hexadezimalziffern sind.");
        return std::nullopt;
      }
      bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    const size_t count = bytes[0];
    if (bytes.size() != count + 5) {
      error = LineError(lineNumber, "Die Länge des Satzes passt nicht zu seiner Byteanzahl.");
      return std::nullopt;
    }
    // The sum of all bytes, checksum included, must be 0 modulo 256: ":00000001FF" adds up to
    // 0x100, which wraps to 0.
    uint8_t sum = 0;
    for (uint8_t b : bytes)
      sum = static_cast<uint8_t>(sum + b);
    if (sum != 0) {
      error = LineError(lineNumber, "Die Prüfsumme des Satzes stimmt nicht.");
      return std::nullopt;
    }
    const uint32_t offset = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
    const uint8_t type = bytes[3];
    switch (type) {
      case kData:
        if (count > 0) {
          pieces.push_back({base + offset, base + offset + count, lineNumber});
          summary.dataBytes += static_cast<uint32_t>(count);
        }
        ++summary.dataRecords;
        break;
      case kEndOfFile:
        ended = true;
        break;
      case kSegmentAddress:
      case kLinearAddress:
        if (count != 2) {
          error = LineError(lineNumber, "Ein Adresssatz muss genau 2 Datenbytes haben.");
          return std::nullopt;
        }
        // The base holds until the next address record. Value 0x4000 gives 0x40000000 in a linear
        // record, and 0x1000 gives 0x10000 in a segment record.
        base = static_cast<uint64_t>(bytes[4] << 8 | bytes[5]) << (type == kLinearAddress ? 16 : 4);
        break;
      case kStartSegment:
      case kStartLinear:
        break;  // where execution starts: nothing to write
      default:
        error = LineError(lineNumber, "Unbekannter Satztyp " + std::to_string(type) + ".");
        return std::nullopt;
    }
  }
  if (!ended) {
    error = "Der Dateiende-Satz fehlt: die Datei ist unvollständig.";
    return std::nullopt;
  }
  // Data records without bytes write nothing: such a file would only erase the station.
  if (summary.dataBytes == 0) {
    error = "Die Datei enthält keine Daten.";
    return std::nullopt;
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < pieces.size(); ++i) {
    // In sorted order, comparing neighbours is enough. [0x10, 0x20) and [0x18, 0x28) collide,
    // while a piece starting at 0x20 merely touches the first.
    if (pieces[i].begin < pieces[i - 1].end) {
      error = "Die Sätze in den Zeilen " + std::to_string(pieces[i - 1].line) + " und " +
              std::to_string(pieces[i].line) + " beschreiben dieselben Adressen.";
      return std::nullopt;
    }
  }
  for (const Piece& piece : pieces) {
    if (piece.end > 0x100000000ULL) {
      error = LineError(piece.line, "Die Daten reichen über den 32-Bit-Adressraum hinaus.");
      return std::nullopt;
    }
    if (!summary.ranges.empty() && summary.ranges.back().end == piece.begin) {
      summary.ranges.back().end = piece.end;
    } else {
      summary.ranges.push_back({static_cast<uint32_t>(piece.begin), piece.end});
    }
  }
  return summary;
}

std::optional<std::string> OutsideWindow(const HexSummary& summary, uint32_t base, uint32_t size) {
  // Added in 64 bits, because base 0xFFFF0000 with size 0x10000 would wrap to 0 in 32.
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
    // For a window of 0x1000 to 0x2000, the range 0x0F00 to 0x1100 is cut to 0x1000 to 0x1100;
    // without an overlap begin is not below until.
    if (begin < until) return AddressRange{static_cast<uint32_t>(begin), until};
  }
  return std::nullopt;
}

}  // namespace tvx::cli
