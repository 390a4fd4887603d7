// What the windowing toolkit reads from the user's home folder only the first time a window
// needs it, taken at the start instead, while the home answers. The home may be a network
// share that stops answering later: the toolkit reads it on the window's thread, and a key
// typed into a text field for the first time (the compose table: ~/.XCompose,
// ~/.config/XCompose) or a window that first needs a mouse cursor shape (the cursor theme:
// ~/.icons, ~/.local/share/icons) would then hold every window for as long as the share is
// silent. The toolkit keeps what it read for the rest of the run.
#pragma once

#include <chrono>

struct gtoolkitHomeReads {
    // The compose table was read: a key went through the toolkit's input context.
    bool composeTable = false;
    // The mouse cursor shapes realised on the display.
    int cursorShapes = 0;
    // The style's standard icons drawn.
    int standardIcons = 0;
};

// How long the start waits for the display to hand its key to the toolkit (the input focus,
// then the key itself): a display that does not within it leaves the compose table to the
// first key typed.
inline constexpr std::chrono::milliseconds toolkitKeyWait{10000};

// Takes what is listed above. Call on the window's thread once the application object and
// its style stand, before the program's first window. On a platform without an X display
// (the off-screen one of the tests) the compose table is left as it is.
gtoolkitHomeReads gtakeToolkitHomeReads(std::chrono::milliseconds keyWait = toolkitKeyWait);
