#include "trace/PackedTrace.h"

#include <zlib.h>

#include <array>
#include <vector>

namespace tvx::trace {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineChars = 76;

std::string Base64Lines(const std::vector<uint8_t>& bytes) {
  std::string text;
  text.reserve(bytes.size() * 4 / 3 + bytes.size() / 57 + 4);
  size_t column = 0;
  const auto put = [&](char c) {
    text += c;
    if (++column == kLineChars) {
      text += '\n';
      column = 0;
    }
  };
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    const uint32_t group = (uint32_t{bytes[i]} << 16) |
                           (left > 1 ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (left > 2 ? uint32_t{bytes[i + 2]} : 0);
    put(kAlphabet[(group >> 18) & 63]);
    put(kAlphabet[(group >> 12) & 63]);
    put(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    put(left > 2 ? kAlphabet[group & 63] : '=');
  }
  if (column != 0) text += '\n';
  return text;
}

std::optional<std::vector<uint8_t>> FromBase64(std::string_view lines) {
  std::array<int8_t, 256> value{};
  value.fill(-1);
  for (int i = 0; i < 64; ++i)
    value[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  std::vector<uint8_t> bytes;
  bytes.reserve(lines.size() * 3 / 4);
  uint32_t group = 0;
  int held = 0;
  int padding = 0;
  for (const char c : lines) {
    if (c == '\n' || c == '\r') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = value[static_cast<uint8_t>(c)];
    // Nothing may follow the padding.
    if (v < 0 || padding > 0) return std::nullopt;
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++held == 4) {
      bytes.push_back(static_cast<uint8_t>(group >> 16));
      bytes.push_back(static_cast<uint8_t>(group >> 8));
      bytes.push_back(static_cast<uint8_t>(group));
      group = 0;
      held = 0;
    }
  }
  if (held + padding != 0 && held + padding != 4) return std::nullopt;
  if (held == 1 || padding > 2) return std::nullopt;
  if (held >= 2) {
    group <<= 6 * (4 - held);
    bytes.push_back(static_cast<uint8_t>(group >> 16));
    if (held == 3) bytes.push_back(static_cast<uint8_t>(group >> 8));
  }
  return bytes;
}

}  // namespace

std::string PackTrace(std::string_view text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::vector<uint8_t> packed(size);
  if (compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return {};
  }
  packed.resize(size);
  return Base64Lines(packed);
}

std::optional<std::string> UnpackTrace(std::string_view lines, uint64_t maxBytes,
                                       std::string& error) {
  const auto packed = FromBase64(lines);
  if (!packed) {
    error = "die gepackte Aufzeichnung ist kein Base64";
    return std::nullopt;
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    error = "die gepackte Aufzeichnung lässt sich nicht entpacken";
    return std::nullopt;
  }
  stream.next_in = const_cast<Bytef*>(packed->data());
  stream.avail_in = static_cast<uInt>(packed->size());
  std::string text;
  std::array<char, 64 * 1024> chunk{};
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    text.append(chunk.data(), chunk.size() - stream.avail_out);
    if (text.size() > maxBytes) {
      inflateEnd(&stream);
      error = "die gepackte Aufzeichnung ist entpackt größer als " +
              (maxBytes >= (1u << 20) ? std::to_string(maxBytes >> 20) + " MiB"
                                      : std::to_string(maxBytes) + " Bytes");
      return std::nullopt;
    }
    // Input used up without the stream's end: cut off.
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) status = Z_BUF_ERROR;
  }
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) {
    error = "die gepackte Aufzeichnung ist beschädigt oder abgeschnitten";
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> RecordingText(std::string_view file, uint64_t maxBytes,
                                         std::string& error) {
  // The mark stands on a line of its own.
  size_t at = 0;
  for (;;) {
    at = file.find(kPackedMark, at);
    if (at == std::string_view::npos) return std::string(file);
    const size_t end = at + kPackedMark.size();
    if ((at == 0 || file[at - 1] == '\n') &&
        (end == file.size() || file[end] == '\n' || file[end] == '\r')) {
      break;
    }
    at = end;
  }
  const size_t body = file.find('\n', at);
  auto unpacked = UnpackTrace(
      body == std::string_view::npos ? std::string_view{} : file.substr(body + 1), maxBytes, error);
  if (!unpacked) return std::nullopt;
  std::string text(file.substr(0, at));
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text + *unpacked;
}

}  // namespace tvx::trace
