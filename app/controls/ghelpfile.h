// The program's help file: the folder the registry names for it, and opening it with the
// desktop's opener. The opener cannot go to a topic, so the whole file opens; with no file
// installed a message says where it was looked for.
#pragma once

#include "foundation/gstr.h"

// The help folder as the registry names it, with a trailing '/'; null when none is set.
gstr greadHelpFolder();
// Opens the help file in the folder, or says that none is installed there.
void gopenHelpFile(const gstr& folder);
