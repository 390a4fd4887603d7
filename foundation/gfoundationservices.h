// What the foundation needs from the layers above it: the user interface (message boxes,
// the log window, file dialogs) and the screens' hand-over of their redrawn rectangles.
#pragma once

#include "foundation/gservices.h"

class gguiServices;

// Called by the work queue's executor after every item, so that each change is
// repainted once its item is complete.
using gscreenFlushFunction = void (*)();

struct gfoundationServices {
    // Required. Without it a message box is answered as if the user had cancelled it and
    // log lines reach no window (see guiservices.h).
    gguiServices* gui = nullptr;
    // Offered by the screens' model (gscreenInstallKinds); with no screens shown there is
    // nothing to flush.
    gscreenFlushFunction screenFlush = nullptr;

    static void install(const gfoundationServices& services);
    static gfoundationServices installed();
    void listMissing(gmissingServices& out) const;
};

// The installed user interface, or null.
gguiServices* gguiServicesInstalled();
// The installed screen flush, or null.
gscreenFlushFunction gscreenFlushInstalled();
