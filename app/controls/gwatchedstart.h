// Starting an outside program that serves the user (the desktop's opener, the log file
// browser) so that its failure is told: the program runs detached, started away from the GUI
// thread, and when it ends with a failure status the GUI thread hears of it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/controls/gfileaway.h"
#include "foundation/gstr.h"

class QObject;

// The desktop's opener: F1 gives it the help file, and it is the log file browser until the
// user chooses another.
inline constexpr char gdesktopOpener[] = "xdg-open";

// What an exit status of the desktop's opener means, as a clause that follows the status in
// a box (" (the file does not exist)"); null for a status the opener does not document.
gstr gopenerStatusMeaning(int status);

// What the GUI thread is told of a program that gstartWatched starts; each part may be empty.
struct gwatchedStart {
    // It was executed; its end is watched from then on.
    std::function<void()> started;
    // It ended later with an exit status other than 0: that status.
    std::function<void(int status)> failed;
    // It was not executed: the error number that says why (platform::startWatchedProcess).
    std::function<void(int error)> notStarted;
    // Its start has not answered within the bound; one of the others still follows once it does.
    std::function<void()> notAnswered;
};

// Starts the program detached (GUI thread). The look for its file and its start (which waits
// until its program file, maybe on a share that stopped answering, is executed) run on a
// thread of their own; the GUI thread goes on and is told what came of it while context
// lives: notAnswered once limit has passed without an answer (as a file's work is told),
// then started or notStarted, then failed should the program end so. False when the start
// was not asked (too many questions wait for file systems that do not answer): nothing runs.
bool gstartWatched(const std::vector<std::string>& arguments, QObject* context, gwatchedStart told,
                   std::chrono::milliseconds limit = gfileAway::answerLimit);
// Watches a program that another thread started (GUI thread): end is its end report
// (platform::startWatchedProcess), which the watch takes. ended runs in the GUI thread once
// the program has ended, while context lives, with its exit status (-1 when a signal ended
// it, or nothing tells).
void gwatchStarted(int end, QObject* context, std::function<void(int status)> ended);
