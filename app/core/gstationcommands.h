// The commands by which another program, or a second start of this one, asks the running
// instance to open a station file, and the recent-station entries of the File menu. Both
// end in the application object's open operation, which they reach through
// gstationCommandTarget.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/gfile.h"

class grecentStationList;

// What the station commands need of the application object; the application object
// implements it (tests give a double).
class gstationCommandTarget {
public:
    virtual ~gstationCommandTarget() = default;
    // True while a local station is loaded.
    virtual bool stationIsOpen() const = 0;
    // Closes the open station after asking the user (exiting 0: the plain question).
    // 1 when it was closed, 0 when the user kept it.
    virtual int closeStation(int exiting) = 0;
    // Closes the open station without a question and without a way to refuse: remote
    // computers are told, the controls are waited for and killed when they do not end.
    virtual void closeStationWithoutAsking() = 0;
    // Opens the station file: reads it first, and only once it could be read closes the
    // open station after asking (a refusal opens nothing); gopenOk, gopenNothing or
    // gopenUnusable.
    virtual int openStation(const gfileName& file) = 0;
    // The same, closing the open station without a question (closeStationWithoutAsking).
    virtual int openStationClosingWithoutAsking(const gfileName& file) = 0;
    // Restores the main window when it is minimised and brings it to the front.
    virtual void raiseMainWindow() = 0;
    // Shows in the main window's title that no station is open any more.
    virtual void updateMainFrameTitle() = 0;
    // True while an open or a close of the station is under way (its questions, its
    // progress and its waits included): a command from another program waits for its end.
    virtual bool openOrCloseUnderWay() const { return false; }
    // True while the target takes no text at all, a request to come forward included (its
    // start-up): commands wait, and are told of as waiting (stationCommandWaits).
    virtual bool commandsHeld() const { return false; }
    // A command to open the file came while an open or a close is under way, and waits for
    // its end: the target may tell the user that it waits, and for what. True once it has
    // taken the command as waiting; false asks again while the command still waits.
    virtual bool stationCommandWaits(const gfileName& file) {
        (void)file;
        return true;
    }
};

// Results of gstationCommandTarget::openStation.
enum gopenResult : int {
    gopenOk = 0,          // the station is open
    gopenNothing = -1,    // nothing was opened and the file is not blamed (the user kept the open station)
    gopenUnusable = -2,   // the file cannot be used
};

// A command text in one of its two forms: open asks before the open station is closed,
// test closes it without asking.
struct gstationCommand {
    enum class kind { open, test };
    kind action = kind::open;
    std::string path;
};

// The two forms are "[open(\"" and "[test(\"" (letter case counts), followed by the path
// up to the next double quote that is not doubled (a doubled one is a quote of the path);
// what follows that quote is ignored. Nothing for any other text or one without the
// closing quote.
std::optional<gstationCommand> parseStationCommand(std::string_view text);

// The text that asks the running instance to open the station file at path, its quotes
// doubled.
std::string stationOpenCommand(std::string_view path);

// Runs a command text: opens the named file, closing the open station as the command's
// form says once the file could be read. True when the text is a command (whatever the open gave), false when it is
// refused and nothing happened.
bool runStationCommand(gstationCommandTarget& target, std::string_view text);

// The File menu's recent-station command with that id: opens the entry's file (which closes
// the open station after asking; a refusal ends the command), and removes the entry when
// its file is unusable. Always true: the command is handled.
bool runRecentStationCommand(gstationCommandTarget& target, grecentStationList& list, unsigned commandId);

// On the channel from other programs each command text ends with a NUL; a longer text ends
// the connection that sent it.
inline constexpr char gstationCommandEnd = '\0';
inline constexpr size_t gstationCommandMaxLength = 64 * 1024;
// Moves the complete texts at the front of received to the end of texts, leaving what is
// not complete yet; false, with received emptied, when a text or that rest is longer than
// a text may be.
bool gtakeStationCommandTexts(std::string& received, std::vector<std::string>& texts);
