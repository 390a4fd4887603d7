// Starting an outside program that serves the user (the desktop's opener, the log file
// browser) so that its failure is told: the program runs detached, and when it ends with
// a failure status the GUI thread hears of it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/gstr.h"

class QObject;

// The desktop's opener: F1 gives it the help file, and it is the log file browser until the
// user chooses another.
inline constexpr char gdesktopOpener[] = "xdg-open";

// What an exit status of the desktop's opener means, as a clause that follows the status in
// a box (" (the file does not exist)"); null for a status the opener does not document.
gstr gopenerStatusMeaning(int status);

// Starts the program detached (GUI thread). When it later ends with an exit status other
// than 0, `failed` runs in the GUI thread with that status, unless `context` is gone by
// then. False when the program was not executed (nothing runs then); startError, when given,
// then gets the error number that says why (platform::startWatchedProcess).
bool gstartWatched(const std::vector<std::string>& arguments, QObject* context, std::function<void(int status)> failed,
                   int* startError = nullptr);
// Watches a program that another thread started (GUI thread): end is its end report
// (platform::startWatchedProcess), which the watch takes; `failed` runs as gstartWatched's.
void gwatchStarted(int end, QObject* context, std::function<void(int status)> failed);
