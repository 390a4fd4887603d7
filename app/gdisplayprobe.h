// Whether the windowing toolkit will find a display to show the program's windows on. The
// toolkit, started without one, ends the process with an abort and advice to reinstall; the
// program asks first, before it starts the toolkit, and tells what is missing in its own
// words.
#pragma once

#include "foundation/gstr.h"

// Null when a display that the toolkit tries (Wayland, X: in its own order, after
// QT_QPA_PLATFORM and a -platform argument) can be reached, or when the toolkit is to use
// a platform of another kind (offscreen, a frame buffer, VNC), which decides for itself;
// else the text that says no display is set, or which cannot be reached. Call before the
// application object exists, with the program's arguments.
gstr gmissingDisplay(int argc, char** argv);
