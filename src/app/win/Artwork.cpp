#include "app/win/Artwork.h"

// The system's FindResource is a macro that would rename the platform's.
#undef FindResource

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/Resources.h"

namespace tvx::app::win {

namespace {

// Width and height, then premultiplied B, G, R, A rows from the top.
struct Pixels {
  int width = 0;
  int height = 0;
  std::span<const uint8_t> bgra;
};

uint32_t Le32(const uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

bool Find(const char* name, int width, int height, Pixels& pixels) {
  std::span<const uint8_t> data;
  try {
    data = platform::FindResource(ArtResourceName(name, width, height));
  } catch (const platform::EResNotFound&) {
    return false;
  }
  if (data.size() < 8) return false;
  pixels.width = static_cast<int>(Le32(data.data()));
  pixels.height = static_cast<int>(Le32(data.data() + 4));
  pixels.bgra = data.subspan(8);
  return pixels.width == width && pixels.height == height &&
         pixels.bgra.size() == static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
}

}  // namespace

HBITMAP NewTopDownSection(HDC dc, int width, int height, void*& bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
}

std::string ArtResourceName(const char* name, int width, int height) {
  std::string resource = std::string("art_") + name;
  for (char& c : resource) {
    if (c == '-') c = '_';
  }
  return resource + "_" + std::to_string(width) + "x" + std::to_string(height);
}

HBITMAP ArtBitmap(const char* name, int width, int height, COLORREF background) {
  Pixels pixels;
  if (!Find(name, width, height, pixels)) return nullptr;
  void* bits = nullptr;
  HBITMAP bitmap = NewTopDownSection(nullptr, width, height, bits);
  if (bitmap == nullptr) return nullptr;
  const unsigned back[3] = {GetBValue(background), GetGValue(background), GetRValue(background)};
  auto* out = static_cast<uint8_t*>(bits);
  for (size_t i = 0; i < pixels.bgra.size(); i += 4) {
    const unsigned alpha = pixels.bgra[i + 3];
    for (size_t c = 0; c < 3; ++c) {
      out[i + c] = static_cast<uint8_t>(pixels.bgra[i + c] + (back[c] * (255 - alpha) + 127) / 255);
    }
    out[i + 3] = 0;
  }
  return bitmap;
}

HICON ArtIcon(const char* name, int size) {
  Pixels pixels;
  if (!Find(name, size, size, pixels)) return nullptr;
  void* bits = nullptr;
  HBITMAP colour = NewTopDownSection(nullptr, size, size, bits);
  if (colour == nullptr) return nullptr;
  std::memcpy(bits, pixels.bgra.data(), pixels.bgra.size());
  // The alpha channel decides; the mask only has to be there.
  const std::vector<uint8_t> zeros(static_cast<size_t>((size + 15) / 16 * 2 * size), 0);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, zeros.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

}  // namespace tvx::app::win
