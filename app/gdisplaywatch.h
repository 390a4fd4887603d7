// The watch on the X display the program's windows are on. When the X server goes (it
// crashes, a kiosk's server starts over, a remote session drops), the toolkit's X platform
// warns and ends the process with exit(1) from inside whichever event loop finds the
// connection broken: the static objects would then be destroyed under the station's
// running threads, and the station would never be closed. The watch takes that warning,
// which comes on the GUI thread just before the exit, and runs the program's own end there
// instead; that end never returns to the toolkit.
#pragma once

#include <functional>

class gdisplayLossWatch {
public:
    // Watches from now on (one watch at a time; call once the application object has its
    // display). A message of the toolkit on the GUI thread while its X connection has
    // broken runs ended there, once: ended must end the process and runs no event loop.
    // Every message still goes to the handler that was installed before. On a platform
    // other than X nothing is watched.
    explicit gdisplayLossWatch(std::function<void()> ended);
    // Puts the former handler back.
    ~gdisplayLossWatch();
    gdisplayLossWatch(const gdisplayLossWatch&) = delete;
    gdisplayLossWatch& operator=(const gdisplayLossWatch&) = delete;

    // Whether an X connection is watched.
    bool watching() const;
    // The descriptor of the toolkit's connection to the display (-1 when none is watched), for
    // a watcher that polls it for the server's close without reading from it.
    int connectionDescriptor() const;
};
