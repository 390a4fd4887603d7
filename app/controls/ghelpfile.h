// The program's help file: the folder the registry names for it, and opening it with the
// desktop's opener. The opener cannot go to a topic, so the whole file opens; with no file
// installed a message says where it was looked for. The help texts' example commands name
// the registry tool as the user can run it.
#pragma once

#include <chrono>
#include <memory>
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
// the limit is said in a box, and the file still opens once it answers.
void gopenHelpFile(const gstr& folder, const std::shared_ptr<const gboxFileSystem>& files = gsystemBoxFileSystem(),
                   std::chrono::milliseconds limit = gfileAway::answerLimit);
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
// The Sounds message: where each event's sound is read (below the application's key: by
// default the key this program's sounds read, named at its start), with an example command
// that writes the store this program reads.
gnamedText gsoundsMessage(const std::string& applicationName = programSoundName());
