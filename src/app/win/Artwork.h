#pragma once

#include <windows.h>

#include <string>

namespace tvx::app::win {

// Registers the artwork that the build rendered from art/*.svg (generated).
void RegisterArtwork();

// The resource that holds the artwork name ("next-disabled") at that size.
std::string ArtResourceName(const char* name, int width, int height);

// A 32-bit bitmap whose rows run from the top, for dc (nullptr: the screen); bits points at its
// pixels, blue in the low byte.
HBITMAP NewTopDownSection(HDC dc, int width, int height, void*& bits);

// The artwork drawn onto background as an opaque bitmap of width x height that the caller
// frees, for a place of tableWidth x tableHeight in the tables: as the build rendered it at that
// size, or resampled from the next larger rendering (the largest when none is). nullptr when the
// build rendered none of it.
HBITMAP ArtBitmap(const char* name, int tableWidth, int tableHeight, int width, int height,
                  COLORREF background);
// The artwork as an icon of size x size pixels with its transparency, from the rendering of
// that size or resampled as above; nullptr when there is none.
HICON ArtIcon(const char* name, int size);

}  // namespace tvx::app::win
