// What the station layer needs from the subsystems around it, and the kinds it offers.
// Two things come from outside: the services below (the drawing layer's picture codec, the
// screens' picture look-up and the user interface's progress bar), and the steps of a
// station's start-up and unload (gstationHooks in station/gstationstartup.h), which each
// subsystem's own install function fills with its part.
#pragma once

#include "foundation/gservices.h"

class gpictureCodec;
class gloadingProgress;

// Makes every screen of the local station look its pictures up again after the image
// library was rebuilt.
using gpictureLookupAgainFunction = void (*)();

struct gstationServices {
    // Required: makes the library's pictures. Without it pictures keep their encoded bytes
    // and have no decoded picture, so no screen can show them.
    gpictureCodec* pictureCodec = nullptr;
    // Offered by the screens' model (gscreenInstallKinds); without screens there is nothing
    // to look up again.
    gpictureLookupAgainFunction lookUpPicturesAgain = nullptr;
    // Optional: the Loading Station window's progress bar; without it the loader's
    // progress goes nowhere.
    gloadingProgress* loadingProgress = nullptr;

    static void install(const gstationServices& services);
    static gstationServices installed();
    void listMissing(gmissingServices& out) const;
};

// The station kinds that belong to the station file itself (reply masks). The loader
// installs them too, so that a station file can always name them.
void gstationInstallKinds();

// The installed services, one by one (null when not installed).
gpictureCodec* gpictureCodecInstalled();
gpictureLookupAgainFunction gpictureLookupAgainInstalled();
gloadingProgress* gloadingProgressInstalled();
