// The user table on disk: "MSPGVT40.DLL" in the system folder of the program's data
// folder. The file is a list of user records followed by a SHA-1 over the file with its
// last 20 bytes replaced by a machine record, so that a file that was edited, damaged or
// copied from another installation is detected. An older form of the list, kept in the
// registry, is still read while no file exists. The salt of the digests sits in the
// registry beside it.
//
// The machine record (20 bytes, each 32-bit field little-endian):
//   0  the first four bytes of the SHA-1 of this computer's machine id (/etc/machine-id,
//      else /var/lib/dbus/machine-id; zeros when neither can be read)
//   4  the data folder's birth time in 100 ns ticks since 1601, high 32 bits
//   8  the same, low 32 bits
//      (on a file system that records no birth time: the folder's inode number in its
//      place, which is just as stable while the folder exists)
//  12  the fixed value 0x4F52564E
//  16  the fixed value 0x55534552
// The fields bind the file to this computer and to this very data folder: a copy moved to
// another computer, or into a recreated folder, fails its check.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/gnamedtext.h"
#include "foundation/gstr.h"

class gsignOnSession;
class guserTable;

constexpr int gmachineRecordSize = 20;

class guserDatabase {
public:
    guserDatabase() = delete;

    // Fills the session's user table and salt at start-up. A file or registry list that fails its check is discarded
    // with message stringUserDatabaseCorrupt and a log line; a file that exists but cannot be
    // read is reported and kept, and saving is then refused for the run so that it is not
    // overwritten. In every case the table ends up holding the built-in administrator. The
    // temporary file of a save that a crash interrupted is removed first.
    static void load(gsignOnSession& session);
    // How long the start waits for the file's read, and a save for its write, before either is
    // said as not answering: the file lives in the data folder, which may be on a share.
    static constexpr std::chrono::milliseconds fileAnswerLimit{3000};
    // The same as load, with the file's read on a thread of its own waited for at most limit.
    // Past it (false) the run goes on as with a file that could not be read (said in the log
    // and in a box posted, not waited for); when the read answers later, its users are taken
    // under the user-record lock if nobody has signed on or prepared a save since, else the
    // log says that the file was not read for this run.
    static bool loadWithin(gsignOnSession& session, std::chrono::milliseconds limit);
    // Writes the session's salt and whole table (temporary file, sync, rename; the file is the
    // owner's alone). 1 when saved (or when a table taken later is on disk already); 0 when
    // not, reported to the log. In two steps: prepareSave takes what the file will hold under
    // the user-record lock, and store writes it without that lock, so that no thread that
    // asks who is signed on waits on the disk. A caller that holds the lock prepares under it
    // and stores after it; save does both and must be called without the lock.
    struct pendingSave {
        std::vector<uint8_t> records;  // the table's records and room for the tamper digest
        uint32_t salt = 0;
        uint64_t order = 0;            // the saves' order of preparing
    };
    static pendingSave prepareSave(gsignOnSession& session);
    static int store(const pendingSave& save);
    static int save(gsignOnSession& session);
    // Hands the save to the users file's writer thread and returns at once. A newer save
    // waiting replaces an older one; a failure is said when it comes, and a write that has not
    // answered within fileAnswerLimit is said then.
    static void storeAway(pendingSave save);
    // For the program's end: waits at most limit for the saves handed over; true when none is
    // left unwritten, else false after saying on standard error what was not saved.
    static bool waitForSaves(std::chrono::milliseconds limit);

    // --- parts, public for the dialogs and the tests
    // The data folder ($ORVANT_HOME, else $XDG_DATA_HOME/orvant, else
    // ~/.local/share/orvant), its system folder, and the database file's path.
    static std::string dataFolder();
    static std::string systemFolder();
    static std::string filePath();

    // The machine record of this installation.
    static void machineRecord(uint8_t out[gmachineRecordSize]);
    // Variant i of the record into destination: 0 is the record itself; this system has no
    // other variants, so every other i fails (0).
    static int machineRecordVariant(uint8_t* destination, const uint8_t record[gmachineRecordSize], int i);

    // The salt from the registry, or a new random value (not written here).
    static uint32_t getSalt();
    static void setSalt(uint32_t salt);

    // Reads the database. 1 with the bytes (fromRegistry set for the older form); 0 when
    // there is no database at all; -1 when the file exists but cannot be read (error
    // holds the reason), a symbolic link in its place included: that is not followed.
    static int readFile(std::vector<uint8_t>& buffer, int& fromRegistry, gstr& error);
    // Replaces the file by the buffer; 1 done, 0 failed (error holds the reason; the old
    // file is then untouched).
    static int writeFile(const std::vector<uint8_t>& buffer, gstr& error);

    // The current form into table (which must be empty): 1 valid; 0 damaged, the table
    // may then hold what was read before the fault.
    static int parse(const std::vector<uint8_t>& buffer, guserTable& table,
                     const uint8_t record[gmachineRecordSize]);
    // The older registry form: the same results; the passwords it holds are digested
    // with salt as they are read.
    static int parseOld(const std::vector<uint8_t>& buffer, guserTable& table,
                        const uint8_t record[gmachineRecordSize], uint32_t salt);
    // The file's bytes for a table: its records, then the tamper digest.
    static std::vector<uint8_t> build(guserTable& table, const uint8_t record[gmachineRecordSize]);
    // The same in two steps: the records with room for the digest, then the digest over
    // them and the machine record.
    static std::vector<uint8_t> buildRecords(guserTable& table);
    static void seal(std::vector<uint8_t>& records, const uint8_t record[gmachineRecordSize]);

    // What a load reads from the file system, and taking it into the session under its lock
    // (the box it asks for, if any, is shown by the caller after the lock).
    struct storedFile {
        uint8_t record[gmachineRecordSize] = {};
        std::vector<uint8_t> buffer;
        int found = 0;          // as readFile
        int fromRegistry = 0;
        gstr error;
    };
    static storedFile readStored();
    static std::optional<gnamedText> install(gsignOnSession& session, storedFile& file);

    // The built-in administrator's password after a rebuild: the registry value
    // InitialPassword of the Security key, by default five fixed control characters.
    static gstr initialPassword();
    // 1 while saving is refused because the file could not be read at start-up, or the
    // settings store that keeps the salt could not (the file is then kept as it is).
    static int saveBlocked();
};
