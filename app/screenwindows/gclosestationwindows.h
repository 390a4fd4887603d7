// Closing the windows of a remote station's screens from outside them, before the screens go
// (the station's connection ends or closes).
#pragma once

class gscreenConnection;

// GUI thread: takes every screen of the station out of the window that shows it (a tab of the
// main window or a popup) and closes that window. The windows let go of the screens now,
// though the widgets are freed later; no main window is needed.
void gcloseStationWindows(const gscreenConnection& station);
