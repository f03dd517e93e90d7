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

// The artwork drawn onto background, as an opaque bitmap the caller frees; nullptr when the
// build did not render it at that size.
HBITMAP ArtBitmap(const char* name, int width, int height, COLORREF background);
// The artwork as an icon with its transparency; nullptr as above.
HICON ArtIcon(const char* name, int size);

}  // namespace tvx::app::win
