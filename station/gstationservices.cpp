/*
 * Holds the installed services in three atomic pointers, so the getters can read them from any
 * thread without a lock.
 */
#include "station/gstationservices.h"

#include <atomic>

#include "station/greplymask.h"

namespace {
std::atomic<gpictureCodec*> g_codec{nullptr};
std::atomic<gpictureLookupAgainFunction> g_lookUpAgain{nullptr};
std::atomic<gloadingProgress*> g_progress{nullptr};
}  // namespace

// Replaces the whole set: a field left null clears that service, so a caller changing one starts
// from installed().
void gstationServices::install(const gstationServices& services) {
    g_codec.store(services.pictureCodec);
    g_lookUpAgain.store(services.lookUpPicturesAgain);
    g_progress.store(services.loadingProgress);
}

gstationServices gstationServices::installed() {
    return {.pictureCodec = g_codec.load(),
            .lookUpPicturesAgain = g_lookUpAgain.load(),
            .loadingProgress = g_progress.load()};
}

// Looks at this object's own fields, not the installed ones; the other two services may stay null.
void gstationServices::listMissing(gmissingServices& out) const {
    if (!pictureCodec) out.push_back("picture codec");
}

void gstationInstallKinds() { greplyMask::installKind(); }

gpictureCodec* gpictureCodecInstalled() { return g_codec.load(); }

gpictureLookupAgainFunction gpictureLookupAgainInstalled() { return g_lookUpAgain.load(); }

gloadingProgress* gloadingProgressInstalled() { return g_progress.load(); }
