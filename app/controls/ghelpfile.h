// The program's help file: the folder the registry names for it, and opening it with the
// desktop's opener. The opener cannot go to a topic, so the whole file opens; with no file
// installed a message says where it was looked for.
#pragma once

#include <QString>

#include "foundation/gstr.h"

// The help folder as the registry names it, with a trailing '/'; null when none is set.
gstr greadHelpFolder();
// The whole path of the help file in the folder (null: the program's own folder).
QString ghelpFilePath(const gstr& folder);
// Opens the help file in the folder, or says that none is installed there: the whole path
// looked at, and how to name another folder.
void gopenHelpFile(const gstr& folder);
