// The bounds of the program's end, in one place. Every wait of the end has one of these
// bounds; a call still running past its bound is left on its thread and named, and the end
// goes on. The end's steps run one after another, so the whole end is bounded by their sum
// (wholeEnd), which the end's keeper allows a window's end before it ends the process itself.
#pragma once

#include <chrono>

namespace platform::endBounds {

using std::chrono::milliseconds;

// How long the keeper lets the window's thread take an end it was asked for (a signal, the
// display's loss) before it closes the station without that thread.
inline constexpr milliseconds windowTakesEnd{2000};
// How long the station's controls are given to end by themselves once the station stops,
// and then how long their kill may take.
inline constexpr milliseconds controlsStop{10000};
inline constexpr milliseconds controlsKill{3000};
// What a step left to its own thread gets beyond the bound of the work it waits for.
inline constexpr milliseconds stepMargin{2000};
// Each other step of the station's close (the producers' stop, the unload).
inline constexpr milliseconds step{10000};
// The ports' threads at the end (a close at other times gives them the ports' own bound).
inline constexpr milliseconds portsClose{5000};
// The blink thread: three of its periods and this margin.
inline constexpr milliseconds blinkMargin{1000};
inline constexpr milliseconds blinkAtDefaultRate{3 * 1000 + blinkMargin.count()};
// The sounds' threads.
inline constexpr milliseconds sounds{2000};
// The log file's last lines, then the log printer's.
inline constexpr milliseconds logFile{3000};
inline constexpr milliseconds logPrinter{3000};
// The settings' writes handed to the store's thread.
inline constexpr milliseconds settingsWrites{3000};
// Qt's shared pool of image workers.
inline constexpr milliseconds sharedPool{1000};
// The single-instance folder (its socket's removal and its lock's release).
inline constexpr milliseconds instanceFolder{1000};
// The users' file's saves still under way.
inline constexpr milliseconds usersSaves{3000};
// The file boxes' questions and every other away call still running.
inline constexpr milliseconds awayCalls{1000};

// The station's close at the end: the controls' stop and kill, the producers' stop, the
// ports' close and the unload, each with its margin where it waits for its own thread.
inline constexpr milliseconds stationClose = (controlsStop + stepMargin) + (controlsKill + stepMargin) + step +
                                             (portsClose + stepMargin) + step;
// The whole end, from the moment it is asked for, at the default blink rate.
inline constexpr milliseconds wholeEnd = windowTakesEnd + stationClose + blinkAtDefaultRate + sounds + logFile +
                                         logPrinter + settingsWrites + sharedPool + instanceFolder + usersSaves +
                                         awayCalls;

}  // namespace platform::endBounds
