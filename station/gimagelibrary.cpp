#include "station/gimagelibrary.h"

#include "foundation/gmutex.h"
#include "resources/stringids.h"

namespace {

// The file dialog's mode for an existing file and its kind for image libraries.
constexpr int openExistingMode = 0;
constexpr int imageLibraryKind = 2;

// Made on first use, so that other static objects may already ask for the name.
struct currentName {
    gmutex mutex;
    gfileName file;
};

currentName& current() {
    static currentName instance;
    return instance;
}

}  // namespace

void gimageLibrary::setFileName(const gfileName& file) {
    currentName& c = current();
    gmutexLock lock(c.mutex, gtimeout::infinite);
    c.file = file;
}

int gimageLibrary::getFileName(gfileName& file) {
    currentName& c = current();
    gmutexLock lock(c.mutex, gtimeout::infinite);
    file = c.file;
    return c.file.path.isNull() ? 0 : 1;
}

void gimageLibrary::clearFileName() {
    currentName& c = current();
    gmutexLock lock(c.mutex, gtimeout::infinite);
    c.file.name.assignFrom(gstr::nullString);
    c.file.path.assignFrom(gstr::nullString);
}

int gimageLibrary::chooseFileName(gfileName& file) {
    getFileName(file);
    // The name's mutex is not held while the dialog is open: a station load that needs
    // the library name meanwhile must not wait for the user.
    gstr title;
    title.loadString(stringSelectImageLibrary);
    return file.askUser(openExistingMode, imageLibraryKind, title) ? 1 : 0;
}
