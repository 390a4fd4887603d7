/*
 * Turns picture names into entries of an image library and draws them on screens, with a built-in
 * picture behind any reference that has no usable one. Parsing or receiving supplies the name, a
 * look-up stores a pointer to the entry, and drawing reads image and rectangle through that
 * pointer on each call. Pictures carried by the station file gather their text keyword by keyword
 * and enter the local library at their END. When pictures are looked up again, the references are
 * resolved anew and both the old and the new extent are repainted.
 */
#include "screens/gindbitmap.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include <memory>

#include "foundation/gstream.h"
#include "screens/gdc.h"
#include "screens/gimagecodec.h"
#include "screens/ginddrawn.h"
#include "screens/gscreen.h"
#include "station/gbitmaphashtable.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"

namespace {

// The built-in picture drawn for a reference whose library has no usable picture.
struct builtInPicture {
    builtInPicture() {
        std::unique_ptr<gpicture> made = gimageCodec().createDefaultPicture();
        if (const gimage* image = gimageOf(made.get())) {
            // Moving the unique_ptr leaves the picture itself where it is, so the image pointer
            // taken before the move stays good.
            picture = std::move(made);
            drawn = image;
        } else {
            // Without a usable image from the codec, drawn points at the member instead, so it is
            // never null and callers can dereference it unchecked.
            drawn = &empty;
        }
    }
    std::unique_ptr<gpicture> picture;
    gimage empty;
    const gimage* drawn;
    grect rect{0, 0, gbitmapEntry::builtInWidth, gbitmapEntry::builtInHeight};
};

const builtInPicture& builtIn() {
    // Built on the first call, so the codec is not asked for the default picture until some
    // reference needs it.
    static const builtInPicture instance;
    return instance;
}

}  // namespace

// --- picture references

void gpictureRef::lookUp(const gstr& name, gbitmapHashtable* library) {
    entry = (library ? *library : glocalImageLibrary()).find(name);
}

void gpictureRef::lookUpAt(const gstr& name, gscreenConnection* station) {
    lookUp(name, station ? &station->images() : nullptr);
}

const gimage& gpictureRef::image() const {
    const gimage* image = entry ? gimageOf(entry->picture()) : nullptr;
    return image ? *image : *builtIn().drawn;
}

const grect& gpictureRef::imageRect() const {
    const gimage* image = entry ? gimageOf(entry->picture()) : nullptr;
    // Makes the same test as image(), so picture and rectangle come from one source: an entry
    // without an image gives the built-in rectangle, not its own bounds.
    return image ? entry->bounds : builtIn().rect;
}

int gparseImageName(const gstr& value, gstr& name) {
    // A null name means "not given yet", so a second IMAGE line is turned down before its value is
    // read.
    if (!name.isNull()) return gstationObject::givenTwice;
    gstr item;
    if (item.parseSingleValue(value.c_str()) != 1 || item.length() == 0) return gstationObject::badValue;
    name.take(item);
    return gstationObject::accepted;
}

// --- BITMAP

int gindBitmap::parseKeyword(int id, const gstr& value) {
    if (id == keywordImage) return gparseImageName(value, imageName);
    if (id == keywordPosition) {
        // x doubles as the mark that a position was given. That is why a position whose x equals
        // the unset value is refused below, while y needs no such test.
        if (x != grect::unset) return givenTwice;
        const char* rest = nullptr;
        int32_t px = 0, py = 0;
        // Exactly two numbers are wanted: "10" and "10, 20, 30" are both bad values. Parsing into
        // locals leaves x and y untouched when the line is refused.
        if (gparseInt32Prefix(value.c_str(), &rest, px) != 2 || gparseInt32(rest, py) != 1) return badValue;
        if (px == grect::unset) return badValue;
        x = px;
        y = py;
        return accepted;
    }
    return gindObject::parseKeyword(id, value);
}

int gindBitmap::validate() { return !imageName.isNull() && x != grect::unset ? gindObject::validate() : 0; }

void gindBitmap::draw(gdc& dc) { dc.blitImage(x, y, picture.image(), picture.imageRect()); }

void gindBitmap::transmit(gstream& stream) {
    stream.writeByte(gscreenObjectType::bitmap);
    transmitState(stream);
    stream.writeInt32(x);
    stream.writeInt32(y);
    imageName.writeTo(stream);
}

void gindBitmap::receive(gstream& stream) {
    // The reads follow the order transmit() writes, less the leading type byte, which is not read
    // here. Changing one side means changing the other.
    receiveState(stream);
    stream.readInt32(x);
    stream.readInt32(y);
    imageName.readFrom(stream);
    gscreenConnection* station = screen->connection();
    picture.lookUp(imageName, station ? &station->images() : nullptr);
}

void gindBitmap::reloadImages() {
    picture.lookUpAt(imageName, screen->connection());
    // The old extent must be asked for before bounds is overwritten, or a smaller new picture
    // would leave the edges of the old one on the window.
    gredrawInWindow(*screen, bounds);
    picture.imageRect().offset(bounds, x, y);
    gredrawInWindow(*screen, bounds);
}

grect gpictureOverArea(const grect& picture, const grect& area) {
    if (picture.isEmpty() || area.isEmpty()) return grect();
    // The picture is placed at both corners of the area and the outer edges are kept. Picture -1,
    // -1, 3, 1 over area 10, 20, 30, 40 gives 9, 19 from the first corner and 33, 41 from the
    // second.
    grect corner;
    picture.offset(corner, area.x1, area.y1);
    grect far;
    picture.offset(far, area.x2, area.y2);
    return grect(corner.x1, corner.y1, far.x2, far.y2);
}

void gredrawInWindow(gscreen& screen, const grect& r) {
    if (r.isEmpty()) return;
    grect shifted;
    // Window coordinates count from the screen's own top-left corner: on a screen starting at 100,
    // 50, the point 110, 70 becomes 10, 20.
    gnormalisedRect(r).offset(shifted, -screen.bounds.x1, -screen.bounds.y1);
    screen.windowRef().redrawRect(shifted);
}

// --- image info

int gindImageInfo::parseKeyword(int id, const gstr& value) {
    if (id == keywordImage) return gparseImageName(value, imageName);
    return gindObjectInfo::parseKeyword(id, value);
}

const gimage* gindImageInfo::getBitmap(grect& imageRect) {
    imageRect = picture.imageRect();
    return &picture.image();
}

void gindImageInfo::transmit(gstream& stream) {
    // The name the picture resolved to: the default picture's is the null string.
    if (picture.entry) {
        picture.entry->name.writeTo(stream);
    } else {
        gstr().writeTo(stream);
    }
}

void gindImageInfo::receive(gstream& stream, gscreenConnection* station) {
    imageName.readFrom(stream);
    picture.lookUp(imageName, station ? &station->images() : nullptr);
}

int gindImageInfo::reloadImage(gscreenConnection* station) {
    picture.lookUpAt(imageName, station);
    return 1;
}

// --- IMAGE

gobjectKind* gstationImage::getKind() const { return &gobjectKind::image(); }

int gstationImage::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordBitmap:
        // Lines are joined with nothing between them and decoded only at END, so a line need not
        // hold a complete picture.
        base64.append(value.c_str(), static_cast<size_t>(value.length()));
        return accepted;
    case keywordBounds: return gparseRect(value, pictureBounds);
    case keywordSize: {
        // Zero stands for "no SIZE yet", which is also why a given size of 0 is a bad value.
        if (size != 0) return givenTwice;
        uint32_t n = 0;
        if (gparseUInt32(value.c_str(), n) != 1 || n == 0) return badValue;
        size = n;
        return accepted;
    }
    default:
        return gdatabaseObject::parseKeyword(id, value);
    }
}

void gstationImage::end() {
    gdatabaseObject::end();
    // Each early return here leaves installed at 0, and validate() then reports the object as
    // invalid.
    if (pictureBounds.isEmpty() || size == 0) return;
    std::string decoded;
    // The source pumps the whole text through in its constructor and deletes the attached decoder
    // and sink itself.
    CryptoPP::StringSource source(base64, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
    // Must precede the copy below, which reads size bytes from decoded. Bytes beyond size are
    // dropped.
    if (decoded.size() < size) return;
    gstr bytes(decoded.data(), static_cast<int32_t>(size));
    auto entry = std::make_unique<gbitmapEntry>();
    entry->name.assignFrom(name);
    if (!entry->setPicture(pictureBounds, bytes)) return;
    // A library picture of the same name stays; this one is then not used.
    installed = 1;
    // The library owns the entry only if the insert succeeds; otherwise the unique_ptr deletes it.
    if (glocalImageLibrary().insert(entry.get())) entry.release();
}

void gscreenLookUpPicturesAgain() {
    jhashIterator it(&localScreenTable());
    gscreen* screen = nullptr;
    while (it.get(screen)) screen->reloadImages();
}
