// The program's end has one owner. The window's thread owns it when it takes the end in time
// (its window closed, or it ran the end a signal or the display's loss asked for); the end's
// keeper, a thread of its own that takes the session's signals and watches the display's
// connection, owns it when the window's thread has not taken it within
// platform::endBounds::windowTakesEnd (held in a call of the toolkit, of the display or of a
// library that does not answer). Whoever owns the end closes the station; the other never runs
// any of it. From the moment the end has begun no box opens.
#pragma once

#include <chrono>

class gprogramEnd {
public:
    enum class owner { none, window, keeper };

    // A new application starts with no end begun (tests make several in one process).
    static void reset();
    // An end was asked for (a signal came, the display went), before anybody took it: what the
    // window's thread would take from now on (a later start's file) is refused as at the end.
    // Any thread.
    static void ask();
    static bool asked();
    // The same from a signal's handler, on whichever thread it interrupts: it only stores a flag
    // (safe there), so that the thread the signal interrupted refuses from its next step on,
    // before the thread that reads the signal has run.
    static void askFromSignal();
    // Whether the end has begun, and by whom; any thread.
    static bool begun();
    static owner takenBy();
    // The window's thread takes the end: true when the end is the window's (now or already);
    // false when the keeper has it, and the window's thread must then do nothing more (hold).
    static bool takeOnWindow();
    // The keeper takes the end, unless the window's thread has: whether it is the keeper's.
    static bool takeOnKeeper();
    // Waits at most limit for the end to be taken; false only when the limit passed with nobody
    // taking it (a stopped wait answers true: nothing is then the waiter's to do).
    static bool waitTaken(std::chrono::milliseconds limit);
    // The window's end has done its work (the process ends next): a keeper waiting for it goes.
    static void windowEnded();
    // Waits for the window's end to be done, at most until limit has passed since the window
    // took the end; whether it was done.
    static bool waitWindowEnded(std::chrono::milliseconds limit);
    // Ends the waits (waitTaken, waitWindowEnded) under way now, at once: their watcher is going.
    static void stopWaiting();
    // Holds the calling thread for good: the window's thread, once the keeper owns the end,
    // waits here for the process's end, touching nothing of the station.
    [[noreturn]] static void hold();
};
