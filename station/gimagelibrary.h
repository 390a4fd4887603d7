// gimageLibrary: the image library file chosen for this computer, one name for the whole
// process. Station libraries read their pictures from it; the image-library dialog
// changes it. Every operation takes the name's own mutex.
#pragma once

#include "foundation/gfile.h"

class gimageLibrary {
public:
    // The current name becomes a copy of the record.
    static void setFileName(const gfileName& file);
    // Copies the current name out; 1 when a library file is set (a path is known).
    static int getFileName(gfileName& file);
    // No library file: name and path become null.
    static void clearFileName();
    // Asks the user for an existing image library file, starting from the current one.
    // 1 when a file was chosen (it is then in the record), 0 when cancelled. The current
    // name stays as it is: the caller stores the choice with setFileName.
    static int chooseFileName(gfileName& file);
};
