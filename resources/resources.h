// The resource files compiled into the program, as byte arrays. Each array holds the
// file's bytes followed by one NUL that is not counted in its size.
#pragma once
#include <cstddef>

namespace orvant::resources {
extern const unsigned char stringTable[];
extern const std::size_t stringTableSize;
// The built-in default picture of the image library: 24 x 25 pixels, library encoding.
extern const unsigned char defaultPicture[];
extern const std::size_t defaultPictureSize;
// The menus, in the text form that resources/menus.txt describes.
extern const unsigned char menuTable[];
extern const std::size_t menuTableSize;
// The start-up picture (bitmap 103) shown when the data folder holds none: an 8-bit .bmp file.
extern const unsigned char splashBitmap[];
extern const std::size_t splashBitmapSize;
// The small picture of a window (bitmap 157, 14 x 11 pixels) that marks the screens shown in
// a window in the lists of screens: a .bmp file.
extern const unsigned char screenWindowBitmap[];
extern const std::size_t screenWindowBitmapSize;
// The program's icon (icon 128), 32 x 32 pixels: a .png file.
extern const unsigned char programIcon[];
extern const std::size_t programIconSize;
// The tool bar's button images (bitmap 131): 11 images of 16 x 15 pixels side by side, one per
// button in the bar's order, as an .xpm file (its "None" colour is transparent).
extern const unsigned char toolBarBitmap[];
extern const std::size_t toolBarBitmapSize;
}
