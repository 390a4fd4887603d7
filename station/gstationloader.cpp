#include "station/gstationloader.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/gfile.h"
#include "foundation/gnamedtext.h"
#include "foundation/gstr.h"
#include "foundation/gtimerservice.h"
#include "foundation/gworkqueue.h"
#include "foundation/plog.h"
#include "platform/registry.h"
#include "resources/stringids.h"
#include "station/gbitmaphashtable.h"
#include "station/gdatabaseobject.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/gstationservices.h"
#include "station/gstationstartup.h"

gmutex gstationMutex;
unsigned char gstationDigest[20] = {};
std::atomic<int32_t> gstationLoaded{0};
std::atomic<int32_t> gstationListChangeCount{0};
std::atomic<int32_t> gstationGeneration{0};

namespace {
std::mutex currentPathMutex;
std::string currentPath;
}  // namespace

void gsetCurrentStationPath(const char* path) {
    std::lock_guard<std::mutex> lock(currentPathMutex);
    currentPath = path ? path : "";
}

gstr gcurrentStationPath() {
    std::lock_guard<std::mutex> lock(currentPathMutex);
    return gstr(std::string_view(currentPath));
}

gstr gcurrentStationFileName() {
    std::lock_guard<std::mutex> lock(currentPathMutex);
    return gstr(platform::keyNameOfPath(currentPath));
}

namespace {


// How the result of an object's dispatchKeyword ends a load; -1 means go on.
int resultOfDispatch(int dispatched, const gstr& value) {
    switch (dispatched) {
    case gstationObject::accepted: return -1;
    case gstationObject::finished: return gloadOk;
    case gstationObject::unknownKeyword: return gloadUnknownKeyword;
    case gstationObject::badValue: return value.length() == 0 ? gloadMissingValue : gloadBadValue;
    case gstationObject::givenTwice: return gloadGivenTwice;
    case gstationObject::invalid: return gloadInvalidObject;
    }
    // An object that answers outside its protocol has refused the line.
    return gloadBadValue;
}

// Reads the object definitions of the open file into the tables; the caller holds
// gstationMutex. gloadOk once the whole file has been read, else the first error, with
// the line where it was met.
int readObjects(gfile& file, int32_t& line) {
    line = 0;
    // Kept from line to line, so that their buffers are reused instead of made anew.
    gstr word;
    gstr rest;
    gstr value;
    for (;;) {
        setLoadingProgressPosition(file.getPosition());
        ++line;
        file.readWord(word);
        if (file.textTooLong()) return gloadLineTooLong;
        if (word.isNull()) return gloadOk;
        if (word.length() == 0 || word[0] == '#') {
            file.skipPast('\n', nullptr, 1);
            continue;
        }
        gobjectKind* kind = gobjectKindTable().find(word);
        if (!kind) return gloadUnknownKind;

        file.readLine(rest);
        if (file.textTooLong()) return gloadLineTooLong;
        if (rest.length() == 0) return gloadNoName;
        gstr name;
        if (name.parseSingleValue(rest.c_str()) != 1 || name.length() == 0) return gloadBadName;
        // The name is read as C text: a NUL byte in the header would silently cut it short.
        if (std::memchr(rest.data(), 0, static_cast<size_t>(rest.length())) != nullptr) return gloadBadName;

        gdatabaseObject* object = kind->defineObject(name);
        if (!object) return gloadDuplicate;
        if (object->getKind() != kind) return gloadKindClash;

        const int32_t headerLine = line;
        for (;;) {
            setLoadingProgressPosition(file.getPosition());
            ++line;
            int id = -1;
            int read = readKeywordLine(file, id, value);
            if (read == 1) {
                line = headerLine;
                return gloadEndOfFile;
            }
            if (read == 3) return gloadUnknownKeyword;
            if (read == 4) return gloadLineTooLong;
            if (read == 2) continue;
            int result = resultOfDispatch(object->dispatchKeyword(id, value), value);
            if (result == gloadOk) break;
            if (result > 0) return result;
        }
    }
}

}  // namespace

int loadStationFile(const gfileName& fileName, int32_t* lineNumber) {
    if (lineNumber) *lineNumber = 0;
    gfileBytes contents;
    for (;;) {
        const gwholeRead read = gfile::readWhole(std::string(fileName.path.view()), gstationFileSizeLimit, contents);
        if (read.result == gwholeRead::outcome::read) break;
        if (read.result == gwholeRead::outcome::tooLarge) return gloadTooLarge;
        if (!gfile::tellFailedRead(fileName, read)) return gloadCancelled;
    }
    // This thread waits on files: the library's bytes are read here too, before the mutex,
    // and the station's lookups take them.
    std::unique_ptr<gfileBytes> library = gbitmapHashtable::readFileHere();
    {
        gmutexLock lock(gstationMutex, gtimeout::infinite);
        glocalImageLibrary().offerFileBytes(std::move(library));
    }
    return loadStationFile(fileName, std::move(contents), lineNumber);
}

int loadStationFile(const gfileName& fileName, gfileBytes contents, int32_t* lineNumber) {
    int32_t line = 0;
    if (lineNumber) *lineNumber = 0;

    // The kinds that belong to the station file itself are always known; the other
    // subsystems install theirs when the program starts.
    gstationInstallKinds();
    gsetCurrentStationPath(fileName.path.data());

    gfile file;
    file.openBytes(std::move(contents));
    setLoadingProgressRange(file.getLength());

    gundefinedObjects = 0;
    int checked = 0;
    gstr badLibrary;
    {
        gmutexLock lock(gstationMutex, gtimeout::infinite);
        int result = readObjects(file, line);
        if (result != gloadOk) {
            if (lineNumber) *lineNumber = line;
            return result;
        }
        checked = runStationChecks();
        badLibrary = glocalImageLibrary().takeBadLibrary();
    }
    // A bad library is asked about once the mutex is free, and a good station only once it
    // runs: the user may take his time, and the station watches meanwhile.
    const auto askAboutLibrary = [&badLibrary] {
        if (!badLibrary.isNull()) gbitmapHashtable::askAboutBadLibrary(badLibrary);
    };
    if (!checked || gundefinedObjects != 0) {
        askAboutLibrary();
        return !checked ? gloadPortsFailed : gloadUndefinedName;
    }

    unsigned char digest[20];
    file.statusDigest(digest);
    {
        // Whoever sends the station to another computer reads the digest under the mutex.
        gmutexLock lock(gstationMutex, gtimeout::infinite);
        std::memcpy(gstationDigest, digest, sizeof digest);
    }
    gstationLoaded = 1;
    ++gstationListChangeCount;
    ++gstationGeneration;

    plog::startPortDelay();
    plog::write(gnamedText::format(stringOpeningStation, {gsystemName(fileName.path)}), plog::kindStation,
                plog::window::shown, plog::reach::local);

    runStationStartup();
    askAboutLibrary();
    return gloadOk;
}

void closeStation() {
    gworkQueue::instance().stop();
    gtimerService::instance().stop();
    if (gstationLoaded.exchange(0) != 0) {
        ++gstationListChangeCount;
        ++gstationGeneration;
    }
}

static void emptyStationTables();

int unloadStation() {
    // Objects still used by a running thread are never freed: the caller closes again, or
    // keeps the station until the threads have ended.
    if (auto busy = gstationHooks::installed().threadsStillRunning; busy != nullptr && busy() != 0) return 0;
    gworkQueue& queue = gworkQueue::instance();
    queue.drain();
    {
        gmutexLock lock(gstationMutex, gtimeout::infinite);
        emptyStationTables();
    }
    // The drain let posts in again for the next load; an item posted while the tables were
    // being emptied names objects that are gone, and must never run. Stop and drain once
    // more: such items are cancelled now instead of run by the next executor.
    queue.stop();
    queue.drain();
    return 1;
}

static void emptyStationTables() {
    // The register kinds share one table; each table is emptied once.
    gobjectTable* emptied[13] = {};
    int count = 0;
    for (gobjectKind* kind :
         {&gobjectKind::image(), &gobjectKind::screen(), &gobjectKind::driver(), &gobjectKind::mask(),
          &gobjectKind::bistateRegister(), &gobjectKind::digitalRegister(), &gobjectKind::analogRegister(),
          &gobjectKind::stringRegister(), &gobjectKind::port(), &gobjectKind::parameter(), &gobjectKind::program(),
          &gobjectKind::request(), &gobjectKind::g2driver()}) {
        bool seen = false;
        for (int i = 0; i < count; ++i) seen = seen || emptied[i] == &kind->table;
        if (seen) continue;
        kind->table.clear();
        emptied[count++] = &kind->table;
    }
    glocalImageLibrary().removeAll();
    if (auto unloaded = gstationHooks::installed().stationUnloaded) unloaded();
}

void setLoadingProgressRange(uint32_t range) {
    if (gloadingProgress* progress = gloadingProgressInstalled()) progress->setRange(range);
}

void setLoadingProgressPosition(uint32_t position) {
    if (gloadingProgress* progress = gloadingProgressInstalled()) progress->setPosition(position);
}
