#include "app/win/Artwork.h"

// The system's FindResource is a macro that would rename the platform's.
#undef FindResource

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "platform/Resources.h"

namespace tvx::app::win {

namespace {

// The scales (in per cent) at which the build renders every picture, and the sizes of the
// program's icon (src/app/win/CMakeLists.txt).
constexpr int kArtScales[] = {TVX_ART_SCALES};
constexpr int kIconSizes[] = {TVX_ICON_SIZES};

// Width and height, then premultiplied B, G, R, A rows from the top.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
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
  const std::span<const uint8_t> bgra = data.subspan(8);
  if (pixels.width != width || pixels.height != height ||
      bgra.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    return false;
  }
  pixels.bgra.assign(bgra.begin(), bgra.end());
  return true;
}

// Along one axis: how much of source pixel s falls into target pixel t, for every t.
struct Tap {
  int source;
  float weight;
};
std::vector<std::vector<Tap>> Taps(int from, int to) {
  std::vector<std::vector<Tap>> taps(static_cast<size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (int t = 0; t < to; ++t) {
    const double begin = t * step;
    const double end = begin + step;
    for (int s = static_cast<int>(begin); s < from && s < end; ++s) {
      const double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
      if (covered > 0)
        taps[static_cast<size_t>(t)].push_back({s, static_cast<float>(covered / step)});
    }
  }
  return taps;
}

// The first byte of pixel (x, y) in rows of width pixels.
size_t At(int x, int y, int width) {
  return (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
}

// The pixels resampled by the share of each source pixel that a target pixel covers: sharp
// edges stay as sharp as the size allows, and premultiplied colours mix without fringes.
Pixels Resample(const Pixels& source, int width, int height) {
  const auto across = Taps(source.width, width);
  const auto down = Taps(source.height, height);
  std::vector<float> rows(static_cast<size_t>(width) * static_cast<size_t>(source.height) * 4);
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (const Tap& tap : across[static_cast<size_t>(x)]) {
        const size_t from = At(tap.source, y, source.width);
        const size_t to = At(x, y, width);
        for (size_t c = 0; c < 4; ++c)
          rows[to + c] += source.bgra[from + c] * tap.weight;
      }
    }
  }
  Pixels target;
  target.width = width;
  target.height = height;
  target.bgra.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float mixed[4] = {};
      for (const Tap& tap : down[static_cast<size_t>(y)]) {
        const size_t from = At(x, tap.source, width);
        for (size_t c = 0; c < 4; ++c)
          mixed[c] += rows[from + c] * tap.weight;
      }
      const size_t to = At(x, y, width);
      for (size_t c = 0; c < 4; ++c) {
        target.bgra[to + c] = static_cast<uint8_t>(std::clamp(mixed[c] + 0.5f, 0.0f, 255.0f));
      }
    }
  }
  return target;
}

// The rendering of that size, else the smallest larger one of the candidates resampled, else
// the largest.
bool FindNearest(const char* name, int width, int height,
                 const std::vector<std::pair<int, int>>& candidates, Pixels& pixels) {
  if (Find(name, width, height, pixels)) return true;
  const auto covers = [&](const std::pair<int, int>& size) {
    return size.first >= width && size.second >= height;
  };
  std::optional<std::pair<int, int>> best;
  for (const auto& size : candidates) {
    Pixels found;
    if (!Find(name, size.first, size.second, found)) continue;
    if (!best || (covers(size) && (!covers(*best) || size.first < best->first)) ||
        (!covers(size) && !covers(*best) && size.first > best->first)) {
      best = size;
    }
  }
  if (!best || !Find(name, best->first, best->second, pixels)) return false;
  pixels = Resample(pixels, width, height);
  return true;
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

HBITMAP ArtBitmap(const char* name, int tableWidth, int tableHeight, int width, int height,
                  COLORREF background) {
  std::vector<std::pair<int, int>> rendered;
  for (const int scale : kArtScales) {
    // As the build rounds.
    rendered.emplace_back((tableWidth * scale + 50) / 100, (tableHeight * scale + 50) / 100);
  }
  Pixels pixels;
  if (!FindNearest(name, width, height, rendered, pixels)) return nullptr;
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
  std::vector<std::pair<int, int>> rendered;
  for (const int candidate : kIconSizes)
    rendered.emplace_back(candidate, candidate);
  Pixels pixels;
  if (!FindNearest(name, size, size, rendered, pixels)) return nullptr;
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
