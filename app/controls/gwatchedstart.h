// Starting an outside program that serves the user (the desktop's opener, the log file
// browser) so that its failure is told: the program runs detached, and when it ends with
// a failure status the GUI thread hears of it.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QObject;

// Starts the program detached (GUI thread). When it later ends with an exit status other
// than 0, `failed` runs in the GUI thread with that status, unless `context` is gone by
// then. False when the program was not executed (nothing runs then).
bool gstartWatched(const std::vector<std::string>& arguments, QObject* context, std::function<void(int status)> failed);
