// The station loader: reads a station file into the local station's object tables and,
// when the whole file is good, checks the station and starts it. Beside it the state of
// the local station that other threads watch (its mutex, digest, loaded flag and change
// counters), and the close and unload that end a station again.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/gmutex.h"

class gfileName;
struct gfileBytes;

// Results of loadStationFile.
enum gloadResult : int {
    gloadOk = 0,               // read completely, checked and started
    gloadCancelled = 1,        // the file could not be read (the user was told why, and chose Cancel)
    gloadUnknownKind = 2,      // a line outside any object does not begin with an object kind
    gloadUnknownKeyword = 3,   // a line inside an object is no keyword of the object
    gloadBadName = 4,          // the name in a header is not exactly one value, or is empty
    gloadBadValue = 5,         // a keyword's value is unusable
    gloadNoName = 6,           // a header has nothing after its kind word
    gloadMissingValue = 7,     // a keyword's value is missing
    gloadEndOfFile = 8,        // the file ends inside an object
    gloadDuplicate = 9,        // an object of that name and kind table is already defined
    gloadGivenTwice = 10,      // a keyword was given twice for the same object
    gloadInvalidObject = 11,   // an object's END was read but the object is not valid
    gloadKindClash = 12,       // the name is already used for an object of another kind
    gloadUndefinedName = 13,   // some name is referred to but never defined
    gloadPortsFailed = 14,     // the ports' check failed
    gloadTooLarge = 15,        // the file is longer than gstationFileSizeLimit
    gloadLineTooLong = 16,     // a word or a line is longer than gfile::longestText
};

// The longest station file that is read: a longer one is no station file.
inline constexpr uint64_t gstationFileSizeLimit = uint64_t{1} << 30;

// Held while the local station's tables are built (a load, up to the resolution of its
// pictures), emptied (unload), sent to another computer, and while the image library is
// reloaded, so that nobody sees a half-built station.
extern gmutex gstationMutex;
// The identity of the loaded station file (SHA-1 of its times, length and path), sent
// with the station so that other computers can reuse a cached copy. Written under
// gstationMutex; read it under the same mutex.
extern unsigned char gstationDigest[20];
// 1 from the end of a good load until the station is closed.
extern std::atomic<int32_t> gstationLoaded;
// Raised whenever the set of stations changes (a load, a close, a remote station
// appearing or going); readers notice a change by comparing with the value they saw.
extern std::atomic<int32_t> gstationListChangeCount;
// The local station's generation, raised at every load and close; a reference to the
// local station caches it.
extern std::atomic<int32_t> gstationGeneration;

// Reads the station file at the record's path and, when it is good, starts the station;
// runs on the caller's (the user interface's) thread. The result is one of gloadResult.
// The loader stops at the first error; lineNumber (when given) receives the line of the
// file where it was met, 1 for the first line: for a file that ends inside an object the
// line of that object's header; 0 for results that concern no single line (0, 1, 13, 14).
// A failed load leaves what it built for unloadStation; nothing has been started then.
//
// The file is read whole first (gfile::readWhole: what is no regular file is refused) and
// parsed from memory; a file that cannot be read is told to the user, with Retry where a
// retry can help.
int loadStationFile(const gfileName& file, int32_t* lineNumber = nullptr);
// The same for a station file whose bytes were read already (away from the window's
// thread): file names the station, contents holds its bytes as read. An image library found
// bad is asked about (OK or Cancel) only once a good station runs, or once a bad one failed.
int loadStationFile(const gfileName& file, gfileBytes contents, int32_t* lineNumber = nullptr);

// The full path of the station file being loaded or open. Its last component (after the
// last "/" or "\", extension included) names the station in the registry keys of register
// data, station parameters and driver objects; a load sets it before it reads the file.
void gsetCurrentStationPath(const char* path);
gstr gcurrentStationPath();
gstr gcurrentStationFileName();

// Ends a running station's part in this layer: stops the work queue and the timer
// service and, when a station was loaded, clears gstationLoaded and raises
// gstationListChangeCount and gstationGeneration. The application stops its ports,
// programs and connections before it.
void closeStation();
// Empties the station after a close or a failed load: drains the work queue, then under
// gstationMutex empties the table of every object kind and the local image library (its
// entries, default entry and reload block). 1 when done; 0, with nothing freed, while a
// thread that uses the station's objects still runs (a port thread that did not end).
int unloadStation();

// The Loading Station window's progress bar, which the user interface installs through
// gstationServices. Without it the loader's progress goes nowhere.
class gloadingProgress {
public:
    virtual ~gloadingProgress() = default;
    virtual void setRange(uint32_t range) = 0;
    virtual void setPosition(uint32_t position) = 0;
};
void setLoadingProgressRange(uint32_t range);
void setLoadingProgressPosition(uint32_t position);
