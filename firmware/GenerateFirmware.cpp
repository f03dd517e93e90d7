// Writes a station firmware as Intel HEX (CR LF line ends) for builds that carry no firmware of
// the station's maker:
//   tvx_generate_firmware --version V --records N OUTPUT.hex
// N data records of 16 bytes from the flash base 0x40008000, framed by extended linear
// address records, a start linear address record and the end-of-file record. The content is
// the same for the same arguments: code-like bytes with runs of 0xFF (erased flash) of many
// lengths and alignments, and at flash base + 0x100 the info block "TVXF" and the version as
// 32-bit little-endian that the station's bootloader checks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFlashBase = 0x40008000;
constexpr size_t kRecordSize = 16;
constexpr size_t kInfoBlock = 0x100;
// Room for the vector table and the info block, kept free of 0xFF runs.
constexpr size_t kFirstRun = 0x200;
constexpr size_t kMaxRecords = 0x10000;

class Rng {  // splitmix64: the same bytes on every platform
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  size_t Below(size_t bound) { return static_cast<size_t>(Next() % bound); }

 private:
  uint64_t state_;
};

void PutWord(std::vector<uint8_t>& image, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i)
    image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Where a run of 0xFF goes relative to the place picked for it.
enum class Align { kAny, kOdd, kRecord, kAcrossRecords };

struct Run {
  size_t length;
  Align align;
};

// Lengths on both sides of 54, the most data one download chunk carries, and starts at odd
// addresses, off the 4-byte alignment of chunks.
constexpr Run kRuns[] = {
    {1, Align::kAny},           {2, Align::kOdd},
    {3, Align::kAcrossRecords}, {16, Align::kRecord},
    {7, Align::kOdd},           {55, Align::kOdd},
    {1, Align::kOdd},           {32, Align::kRecord},
    {54, Align::kAny},          {53, Align::kOdd},
    {64, Align::kRecord},       {1, Align::kAny},
    {100, Align::kOdd},         {9, Align::kAcrossRecords},
    {200, Align::kRecord},      {57, Align::kAcrossRecords},
    {600, Align::kOdd},         {17, Align::kAny},
};

std::vector<uint8_t> MakeImage(uint16_t version, size_t records) {
  std::vector<uint8_t> image(records * kRecordSize);
  Rng rng(0x5456584600000000u | version);
  // Code without 0xFF, so that every run of 0xFF is one placed below.
  for (uint8_t& byte : image)
    byte = static_cast<uint8_t>(rng.Below(255));

  // ARM exception vectors: LDR PC, [PC, #0x18] into a table of handler addresses.
  for (size_t i = 0; i < 8; ++i) {
    PutWord(image, 4 * i, 0xE59FF018u);
    PutWord(image, 0x20 + 4 * i, kFlashBase + 0x200 + static_cast<uint32_t>(0x40 * i));
  }
  const char magic[] = "TVXF";
  for (size_t i = 0; i < 4; ++i)
    image[kInfoBlock + i] = static_cast<uint8_t>(magic[i]);
  PutWord(image, kInfoBlock + 4, version);

  // Runs apart by at least one other byte, so that each keeps its length; the last record
  // stays code.
  size_t cursor = kFirstRun;
  for (size_t k = 0;; ++k) {
    const Run& run = kRuns[k % std::size(kRuns)];
    size_t start = cursor + 48 + rng.Below(400);
    switch (run.align) {
      case Align::kAny:
        break;
      case Align::kOdd:
        start |= 1;
        break;
      case Align::kRecord:
        start = (start + kRecordSize - 1) / kRecordSize * kRecordSize;
        break;
      case Align::kAcrossRecords:
        start = (start + kRecordSize - 1) / kRecordSize * kRecordSize - 1 - run.length / 3;
        break;
    }
    if (start + run.length + 1 + kRecordSize > image.size()) break;
    for (size_t i = 0; i < run.length; ++i)
      image[start + i] = 0xFF;
    cursor = start + run.length + 1;
  }
  return image;
}

std::string Hex(uint32_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    text[static_cast<size_t>(i)] = kDigits[value & 0xF];
  return text;
}

std::string Record(uint8_t type, uint16_t address, const uint8_t* data, size_t length) {
  uint32_t sum = static_cast<uint32_t>(length) + (address >> 8) + (address & 0xFFu) + type;
  std::string line = ":" + Hex(static_cast<uint32_t>(length), 2) + Hex(address, 4) + Hex(type, 2);
  for (size_t i = 0; i < length; ++i) {
    line += Hex(data[i], 2);
    sum += data[i];
  }
  return line + Hex((0x100 - (sum & 0xFF)) & 0xFF, 2) + "\r\n";
}

std::string Word16Record(uint8_t type, uint32_t value16) {
  const uint8_t data[] = {static_cast<uint8_t>(value16 >> 8), static_cast<uint8_t>(value16)};
  return Record(type, 0, data, sizeof data);
}

std::string MakeHex(const std::vector<uint8_t>& image) {
  std::string text;
  uint32_t upper = kFlashBase >> 16;
  text += Word16Record(4, upper);
  for (size_t offset = 0; offset < image.size(); offset += kRecordSize) {
    const uint32_t address = kFlashBase + static_cast<uint32_t>(offset);
    if (address >> 16 != upper) {
      upper = address >> 16;
      text += Word16Record(4, upper);
    }
    text += Record(0, static_cast<uint16_t>(address), &image[offset], kRecordSize);
  }
  const uint8_t start[] = {static_cast<uint8_t>(kFlashBase >> 24),
                           static_cast<uint8_t>(kFlashBase >> 16),
                           static_cast<uint8_t>(kFlashBase >> 8), static_cast<uint8_t>(kFlashBase)};
  text += Record(5, 0, start, sizeof start);
  text += Record(1, 0, nullptr, 0);
  return text;
}

bool ParseNumber(const char* text, unsigned long max, unsigned long& value) {
  char* end = nullptr;
  value = std::strtoul(text, &end, 0);
  return end != text && *end == '\0' && text[0] != '-' && value <= max;
}

int Usage() {
  std::fputs("Aufruf: tvx_generate_firmware --version V --records N AUSGABE.hex\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long version = 0;
  unsigned long records = 0;
  const char* output = nullptr;
  bool haveVersion = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], 0xFFFF, version)) return Usage();
      haveVersion = true;
    } else if (arg == "--records" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], kMaxRecords, records)) return Usage();
    } else if (output == nullptr && arg.rfind("--", 0) != 0) {
      output = argv[i];
    } else {
      return Usage();
    }
  }
  // The info block must lie inside the data.
  if (!haveVersion || output == nullptr || records * kRecordSize < kInfoBlock + 8) return Usage();

  const std::string text =
      MakeHex(MakeImage(static_cast<uint16_t>(version), static_cast<size_t>(records)));
  const std::filesystem::path temporary = std::string(output) + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) {
      std::fprintf(stderr, "tvx_generate_firmware: %s lässt sich nicht schreiben\n",
                   temporary.string().c_str());
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, output, error);
  if (error) {
    std::fprintf(stderr, "tvx_generate_firmware: %s: %s\n", output, error.message().c_str());
    return 1;
  }
  return 0;
}
