// Pictures on screens: the BITMAP object (a library picture placed at a point), the image
// info of picture-shaped states, and the IMAGE object of the station file, which brings a
// picture of its own as base64 text and hands it to the image library at its END.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/grect.h"
#include "foundation/gstr.h"
#include "screens/gindobject.h"
#include "station/gdatabaseobject.h"

class gbitmapEntry;
class gbitmapHashtable;
class gimage;

// What a picture reference draws: the entry's picture, or the built-in default picture
// when the entry is missing or has none (never nothing).
struct gpictureRef {
    // Looks the name up in the library (the local one when library is null).
    void lookUp(const gstr& name, gbitmapHashtable* library);
    // The same in the library of the station (the local one when it is null).
    void lookUpAt(const gstr& name, gscreenConnection* station);
    // The picture to draw and its rectangle around the hot spot.
    const gimage& image() const;
    const grect& imageRect() const;

    gbitmapEntry* entry = nullptr;
};

// Reads a picture name: one item, all of the value, not empty. 0, 3 or 4 (given before).
int gparseImageName(const gstr& value, gstr& name);

class gindBitmap : public gindObject {
public:
    using gindObject::gindObject;
    int parseKeyword(int id, const gstr& value) override;
    int validate() override;
    void draw(gdc& dc) override;
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;
    // Looks the picture up in its screen's library, redrawing the old and the new extent.
    void reloadImages() override;

    int32_t x = grect::unset;
    int32_t y = grect::unset;
    gpictureRef picture;
    gstr imageName;
};

class gindImageInfo : public gindObjectInfo {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return imageName.isNull() ? 0 : 1; }
    const gimage* getBitmap(grect& imageRect) override;
    void transmit(gstream& stream) override;
    void receive(gstream& stream, gscreenConnection* station) override;
    int reloadImage(gscreenConnection* station) override;

    gpictureRef picture;
    gstr imageName;
};

// IMAGE: a picture the station file carries. Valid only when its picture decoded and was
// handed to the library.
class gstationImage : public gdatabaseObject {
public:
    gobjectKind* getKind() const override;
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return installed; }

    grect pictureBounds;
    uint32_t size = 0;
    std::string base64;  // the BITMAP lines, in order
    int32_t installed = 0;
};

// The area a picture (its rectangle around the hot spot) covers with its hot spot anywhere
// in the area: the rectangles added corner by corner, held within the coordinate range.
grect gpictureOverArea(const grect& picture, const grect& area);

// Asks the screen's window to redraw a rectangle given in screen coordinates.
void gredrawInWindow(gscreen& screen, const grect& r);

// Every object of every local screen looks its pictures up again.
void gscreenLookUpPicturesAgain();
