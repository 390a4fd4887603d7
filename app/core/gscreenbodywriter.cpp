/*
 * Sending and counting each walk the local screen table from its start, leaving it to each screen
 * what it sends and how many items that makes.
 */
#include "app/core/gscreenbodywriter.h"

#include "foundation/jhashtable.h"
#include "screens/gscreen.h"
#include "station/gobjectkind.h"

void gscreenBodyWriter::writeScreens(gstream& stream) {
    jhashIterator it(&localScreenTable());
    gscreen* screen = nullptr;
    while (it.get(screen)) screen->transmit(stream);
}

uint32_t gscreenBodyWriter::countScreenItems() {
    uint32_t count = 0;
    jhashIterator it(&localScreenTable());
    gscreen* screen = nullptr;
    while (it.get(screen)) count += static_cast<uint32_t>(screen->countTransmittedItems());
    return count;
}

// Built on the first call, then shared by later ones.
gscreenBodyWriter& gscreenBodyWriter::instance() {
    static gscreenBodyWriter writer;
    return writer;
}
