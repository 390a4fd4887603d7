// The saved layout of a window's tool bars and docked bars: kept per user as one binary
// value under a "Control Bars" key of the window's own.
#pragma once

class QMainWindow;

// Puts the bars back as they were saved under the key; nothing changes when nothing was
// saved or the saved state does not fit the window.
void grestoreBarState(QMainWindow& window, const char* key);
void gsaveBarState(const QMainWindow& window, const char* key);
