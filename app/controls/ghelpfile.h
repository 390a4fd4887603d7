// The program's help file: the folder the registry names for it, and opening it with the
// desktop's opener. The opener cannot go to a topic, so the whole file opens; with no file
// installed a message says where it was looked for. The help texts' example commands name
// the registry tool as the user can run it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/controls/gfileaway.h"
#include "app/controls/gfilesystemaway.h"
#include "app/controls/gsoundname.h"
#include "foundation/gnamedtext.h"
#include "foundation/gstr.h"

// The help folder as the registry names it, with a trailing '/'; null when none is set.
gstr greadHelpFolder();
// The whole path of the help file in the folder (null: the program's own folder), as the
// folder's bytes name it.
gstr ghelpFilePath(const gstr& folder);
// Opens the help file in the folder with the desktop's opener, or says that none is
// installed there (the whole path looked at, and how to name another folder), that the
// opener is missing, or (when it ends) that the opener failed and what its status means.
// Returns at once: the look at the file (through files) and the opener's start run away from
// the window's thread, which is told what they found; a look that has not answered within
// the limit is said in a box, and the file still opens once it answers. One opening at a
// time, from F1 until the opener has ended and its failure, if any, has been told: F1 for the
// same file meanwhile joins it (nothing more starts, no box more comes); F1 for another file
// replaces it (the earlier one opens nothing more, and tells nothing).
void gopenHelpFile(const gstr& folder, const std::shared_ptr<const gboxFileSystem>& files = gsystemBoxFileSystem(),
                   std::chrono::milliseconds limit = gfileAway::answerLimit);
// Whether an opening of the help file is under way (GUI thread).
bool ghelpOpeningUnderWay();
// The box that tells of the opener's end with a failure status for the help file at path:
// the status and what it means.
gnamedText ghelpOpenerFailedText(const gstr& path, int status);

// The registry tool as a shell runs it for a program in that folder: its plain name when
// the shell finds that very tool, else its whole path: installed beside the program, or in
// the build folder the program runs from; the plain name when there is none.
std::string gregistryTool(const std::string& programFolder);
// The start of an example command that runs the registry tool on the store this program
// reads, up to the tool's arguments, ready to paste into a shell: the data folder when one
// is named (ORVANT_HOME), then the tool (for this program). A long part ends its line with
// a continuation, so that no line is wider than need be.
gstr gregistryCommand();

namespace platform {
class AwayCall;
}

// The registry tool (gregistryTool for the program's folder) looked for once, on a thread of
// its own: the look asks every folder of PATH and the program's folder, any of which may be
// on a share that stopped answering. The window's thread waits for it a bound only, and
// meanwhile names the tool by its plain name. Used from one thread.
class gregistryCommandLook {
public:
    // How long a message waits for the look.
    static constexpr std::chrono::milliseconds answerLimit{1000};

    // look names the tool (the program's by default).
    explicit gregistryCommandLook(std::function<std::string()> look = {});
    // The example command (as gregistryCommand's) with the tool the look found once it has
    // returned (within limit, this time or an earlier one); else with the tool's plain name.
    // The look runs once.
    gstr command(std::chrono::milliseconds limit = answerLimit);
    // The program's own look.
    static gregistryCommandLook& program();

private:
    struct found {
        std::mutex mutex;
        bool done = false;
        std::string tool;
    };
    std::function<std::string()> m_look;
    std::shared_ptr<found> m_found;
    std::shared_ptr<platform::AwayCall> m_away;
};

// The Sounds message: where each event's sound is read (below the application's key: by
// default the key this program's sounds read, named at its start), with an example command
// that writes the store this program reads (as the look has it; see gregistryCommandLook).
gnamedText gsoundsMessage(const std::string& applicationName = programSoundName(),
                          gregistryCommandLook& look = gregistryCommandLook::program(),
                          std::chrono::milliseconds limit = gregistryCommandLook::answerLimit);
