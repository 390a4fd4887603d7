#include "security/guserdatabase.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <cryptopp/misc.h>

#include "foundation/gdigest.h"
#include "foundation/gregistrykey.h"
#include "foundation/guiservices.h"
#include "foundation/gnamedtext.h"
#include "foundation/plog.h"
#include "platform/awaycall.h"
#include "platform/filesystem.h"
#include "platform/privatefile.h"
#include "platform/registry.h"
#include "resources/stringids.h"
#include "security/gsecurityservices.h"
#include "security/gsignonsession.h"
#include "security/guserentry.h"

namespace {

constexpr const char* fileName = "MSPGVT40.DLL";
constexpr uint32_t fixedValue1 = 0x4F52564Eu;
constexpr uint32_t fixedValue2 = 0x55534552u;
// The header of the older registry form; %X is the first field of the machine record.
constexpr const char* oldHeaderTemplate = "ORVANT user database for volume %X.";
// No real database comes near this; anything larger is refused before it is read.
constexpr size_t maximumSize = 16u * 1024u * 1024u;
// Record bytes after the name's NUL: id 4, digest 20, level 1, shift 4.
constexpr size_t recordTail = 29;

// The rebuilt administrator's password unless the registry says otherwise.
constexpr char defaultInitialPassword[5] = {0x12, 0x07, 0x1B, 0x03, 0x19};

// Why this run may not save the table.
enum class saveRefusal : int {
    none,
    fileUnreadable,   // the file is there but could not be read at start-up
    saltUnreadable,   // the settings store that keeps the salt could not be read
};
std::atomic<saveRefusal> saveRefused{saveRefusal::none};

// The saves taken from the table (under the user-record lock), counted in the order they were taken.
std::atomic<uint64_t> userSavesPrepared{0};

// The saves handed to the writer thread, and the latest written. Never freed: a writer left
// in a file call that never returns still uses it while the program ends.
struct userSaves {
    std::mutex storeLock;           // one write at a time
    uint64_t stored = 0;            // the latest save written (under storeLock)
    std::mutex mutex;               // guards the rest
    std::condition_variable changed;
    std::optional<guserDatabase::pendingSave> waiting;  // the newest save not yet taken
    bool writing = false;           // the writer thread runs
    uint64_t answered = 0;          // the latest save whose write returned, written or not
    bool saidUnanswered = false;    // a write was said as not answering and has not answered since
};

userSaves& savesAway() {
    static auto* const saves = new userSaves;
    return *saves;
}

const char* const unansweredReason = "its file system did not answer within 3 s";

void putLittle(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getLittle(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

std::string envFolder(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string();
}

gstr errorText(int errorNumber) { return gstr(std::strerror(errorNumber)); }

void logLine(uint32_t id, std::initializer_list<gnamedText::part> parts) {
    plog::write(gnamedText::format(id, parts), plog::kindPlain, plog::window::shown, plog::reach::distributed);
}

void logText(const char* format, std::initializer_list<gnamedText::part> parts) {
    plog::write(gnamedText::format(gstr(format), parts), plog::kindPlain, plog::window::shown,
                plog::reach::distributed);
}

// A name of n bytes starting at p that runs to a NUL before end: its length, or -1.
int64_t nameLength(const uint8_t* p, const uint8_t* end) {
    const void* nul = std::memchr(p, 0, static_cast<size_t>(end - p));
    return nul ? static_cast<const uint8_t*>(nul) - p : -1;
}

// Takes a level byte: 1 to 4 as they are, 5 for the one built-in administrator.
bool applyLevel(guserEntry& user, int8_t levelByte, bool& builtInSeen) {
    if (levelByte < guserLevelNone || levelByte > guserLevelBuiltInMark) return false;
    if (levelByte == guserLevelBuiltInMark) {
        if (builtInSeen) return false;
        builtInSeen = true;
        user.builtIn = 1;
        user.level = guserLevelAdministrator;
    } else {
        user.builtIn = 0;
        user.level = levelByte;
    }
    return true;
}

}  // namespace

std::string guserDatabase::dataFolder() {
    std::string folder = envFolder("ORVANT_HOME");
    if (!folder.empty()) return folder;
    folder = envFolder("XDG_DATA_HOME");
    if (!folder.empty() && folder[0] == '/') return folder + "/orvant";
    return platform::homeFolder() + "/.local/share/orvant";
}

std::string guserDatabase::systemFolder() { return dataFolder() + "/system"; }

std::string guserDatabase::filePath() { return systemFolder() + "/" + fileName; }

void guserDatabase::machineRecord(uint8_t out[gmachineRecordSize]) {
    uint8_t idDigest[gsha1::DIGESTSIZE] = {};
    const std::string machineId = platform::machineId();
    if (!machineId.empty()) {
        gsha1 sha;
        sha.CalculateDigest(idDigest, reinterpret_cast<const uint8_t*>(machineId.data()), machineId.size());
    }
    const uint64_t identity = platform::folderIdentity(dataFolder());
    std::memcpy(out, idDigest, 4);
    putLittle(out + 4, static_cast<uint32_t>(identity >> 32));
    putLittle(out + 8, static_cast<uint32_t>(identity));
    putLittle(out + 12, fixedValue1);
    putLittle(out + 16, fixedValue2);
}

int guserDatabase::machineRecordVariant(uint8_t* destination, const uint8_t record[gmachineRecordSize], int i) {
    if (i != 0) return 0;
    std::memcpy(destination, record, gmachineRecordSize);
    return 1;
}

uint32_t guserDatabase::getSalt() {
    // A value that is missing, or not a number, gives both defaults back.
    gregistryKey key("Security");
    const int first = key.readInt("Salt", 0);
    if (first == key.readInt("Salt", 1)) return static_cast<uint32_t>(first);
    return grandom32();
}

void guserDatabase::setSalt(uint32_t salt) { gregistryKey("Security").writeInt("Salt", static_cast<int>(salt)); }

int guserDatabase::readFile(std::vector<uint8_t>& buffer, int& fromRegistry, gstr& error) {
    buffer.clear();
    fromRegistry = 0;
    std::string reason;
    switch (platform::readPrivateFile(filePath(), maximumSize, buffer, reason)) {
    case platform::PrivateReadResult::read:
        return 1;
    case platform::PrivateReadResult::tooLarge:
        return 1;   // read as nothing, which fails the check
    case platform::PrivateReadResult::failed:
        error = gstr(std::string_view(reason));
        return -1;
    case platform::PrivateReadResult::missing:
        break;
    }
    // No file: the older registry list, when there is one.
    gregistryKey key("Security");
    const int size = key.binarySize("Users");
    if (size < 0) return 0;
    if (static_cast<size_t>(size) > maximumSize) return 1;   // fails every check
    buffer.resize(static_cast<size_t>(size));
    const int read = size > 0 ? key.readBinary("Users", buffer.data(), size) : 0;
    buffer.resize(read > 0 ? static_cast<size_t>(read) : 0);
    fromRegistry = 1;
    return 1;
}

int guserDatabase::writeFile(const std::vector<uint8_t>& buffer, gstr& error) {
    if (!platform::makeFolders(systemFolder())) {
        error = errorText(errno ? errno : ENOTDIR);
        return 0;
    }
    std::string reason;
    if (platform::replacePrivateFile(filePath(), buffer, reason)) return 1;
    error = gstr(std::string_view(reason));
    return 0;
}

int guserDatabase::parse(const std::vector<uint8_t>& input, guserTable& table,
                         const uint8_t record[gmachineRecordSize]) {
    const size_t size = input.size();
    if (size < 51) return 0;
    const uint8_t* p = input.data();
    const uint8_t* const end = p + size;
    bool builtInSeen = false;
    do {
        const int64_t n = nameLength(p, end);
        if (n < 0 || static_cast<size_t>(end - (p + n + 1)) < recordTail + guserDigestSize) return 0;
        const uint8_t* fields = p + n + 1;
        auto user = std::make_unique<guserEntry>(false);
        if (!applyLevel(*user, static_cast<int8_t>(fields[24]), builtInSeen)) return 0;
        user->name.assign(reinterpret_cast<const char*>(p), static_cast<int32_t>(n));
        user->userId = getLittle(fields);
        std::memcpy(user->digest, fields + 4, guserDigestSize);
        user->shiftLength = getLittle(fields + 25);
        if (!table.insert(user.get())) return 0;
        user.release();
        p = fields + recordTail;
    } while (static_cast<size_t>(end - p) > guserDigestSize);
    if (!builtInSeen || end - p != guserDigestSize) return 0;

    std::vector<uint8_t> work(input);
    uint8_t* tail = work.data() + size - guserDigestSize;
    for (int i = 0;; ++i) {
        if (!machineRecordVariant(tail, record, i)) return 0;
        uint8_t computed[gsha1::DIGESTSIZE];
        gsha1 sha;
        sha.CalculateDigest(computed, work.data(), work.size());
        if (gdigestsEqual(computed, p)) return 1;
    }
}

int guserDatabase::parseOld(const std::vector<uint8_t>& input, guserTable& table,
                            const uint8_t record[gmachineRecordSize], uint32_t salt) {
    const uint8_t* p = input.data();
    const uint8_t* const end = p + input.size();
    if (input.empty()) return 0;
    const int64_t headerLength = nameLength(p, end);
    if (headerLength < 0 || end - (p + headerLength + 1) < 13) return 0;
    char expected[64];
    std::snprintf(expected, sizeof expected, oldHeaderTemplate, getLittle(record));
    if (std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(headerLength)) != expected) return 0;
    p += headerLength + 1;
    bool builtInSeen = false;
    while (p < end) {
        const int64_t n = nameLength(p, end);
        if (n < 0 || end - (p + n + 1) < 11) return 0;
        const uint8_t* password = p + n + 1;
        const int64_t passwordLength = nameLength(password, end);
        if (passwordLength < 5 || end - (password + passwordLength + 1) < 5) return 0;
        const uint8_t* fields = password + passwordLength + 1;
        auto user = std::make_unique<guserEntry>(false);
        if (!applyLevel(*user, static_cast<int8_t>(fields[0]), builtInSeen)) return 0;
        user->name.assign(reinterpret_cast<const char*>(p), static_cast<int32_t>(n));
        gstr text(reinterpret_cast<const char*>(password), static_cast<int32_t>(passwordLength));
        passwordDigest(salt, user->userId, text, user->digest);
        CryptoPP::SecureWipeBuffer(text.buffer(), static_cast<size_t>(text.length()));
        user->shiftLength = getLittle(fields + 1);
        if (!table.insert(user.get())) return 0;
        user.release();
        p = fields + 5;
    }
    return builtInSeen ? 1 : 0;
}

std::vector<uint8_t> guserDatabase::build(guserTable& table, const uint8_t record[gmachineRecordSize]) {
    std::vector<uint8_t> out = buildRecords(table);
    seal(out, record);
    return out;
}

std::vector<uint8_t> guserDatabase::buildRecords(guserTable& table) {
    std::vector<uint8_t> out;
    jhashIterator it(&table);
    guserEntry* user;
    while (it.get(user)) {
        out.insert(out.end(), user->name.data(), user->name.data() + user->name.length());
        uint8_t fields[1 + recordTail];
        fields[0] = 0;
        putLittle(fields + 1, user->userId);
        std::memcpy(fields + 5, user->digest, guserDigestSize);
        fields[25] = static_cast<uint8_t>(user->builtIn ? guserLevelBuiltInMark : user->level);
        putLittle(fields + 26, user->shiftLength);
        out.insert(out.end(), fields, fields + sizeof fields);
    }
    out.resize(out.size() + gmachineRecordSize);
    return out;
}

void guserDatabase::seal(std::vector<uint8_t>& records, const uint8_t record[gmachineRecordSize]) {
    const size_t digestAt = records.size() - gmachineRecordSize;
    std::memcpy(records.data() + digestAt, record, gmachineRecordSize);
    gsha1 sha;
    sha.CalculateDigest(records.data() + digestAt, records.data(), records.size());
}

gstr guserDatabase::initialPassword() {
    gregistryKey key("Security");
    const int size = key.binarySize("InitialPassword");
    if (size >= 0 && size <= 256) {
        std::vector<char> bytes(static_cast<size_t>(size) + 1);
        const int read = size > 0 ? key.readBinary("InitialPassword", bytes.data(), size) : 0;
        if (read >= 0) return gstr(bytes.data(), read);
    }
    return gstr(defaultInitialPassword, sizeof defaultInitialPassword);
}

int guserDatabase::saveBlocked() { return saveRefused.load() != saveRefusal::none ? 1 : 0; }

guserDatabase::storedFile guserDatabase::readStored() {
    storedFile file;
    beforeUsersFileCall();
    machineRecord(file.record);
    // A save that a crash interrupted leaves its temporary file beside the database; the
    // database itself is whole either way (the old one or the new one).
    platform::removeLeftoverTemporaries(filePath());
    file.found = readFile(file.buffer, file.fromRegistry, file.error);
    return file;
}

std::optional<gnamedText> guserDatabase::install(gsignOnSession& session, storedFile& file) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    session.salt = getSalt();
    // A settings store that cannot be read cannot give the salt of the stored digests; the
    // one drawn in its place is never kept, so a save would write digests that fail once
    // the store is whole again.
    const bool saltKnown = !gregistryKey::storeUnreadable();
    saveRefused = saltKnown ? saveRefusal::none : saveRefusal::saltUnreadable;
    session.users.clear();

    std::optional<gnamedText> box;
    if (file.found < 0) {
        // The file is there but cannot be read now (permissions, a lock, a device error):
        // it is not damaged, so it is kept, and this run may not overwrite it.
        saveRefused = saveRefusal::fileUnreadable;
        const gstr path(filePath());
        logLine(stringUserDatabaseNotOpened, {gsystemName(path), gsystemName(file.error)});
        box = gnamedText::format(stringUserDatabaseNotOpened, {gsystemName(path), gsystemName(file.error)});
    } else if (file.found > 0) {
        const int valid = file.fromRegistry ? parseOld(file.buffer, session.users, file.record, session.salt)
                                            : parse(file.buffer, session.users, file.record);
        if (valid) return box;
        session.users.clear();
        if (file.fromRegistry) logLine(stringUserDatabaseTampered, {gstr("Security\\Users")});
        else logLine(stringUserDatabaseTampered, {gsystemName(gstr(filePath()))});
        gstr text;
        text.loadString(stringUserDatabaseCorrupt);
        box = gnamedText(text);
    }

    auto admin = std::make_unique<guserEntry>(true);
    admin->name.loadString(stringSystemAdministrator);
    passwordDigest(session.salt, admin->userId, initialPassword(), admin->digest);
    if (session.users.insert(admin.get())) admin.release();
    return box;
}

void guserDatabase::load(gsignOnSession& session) {
    storedFile file = readStored();
    // Shown after the lock: nobody who asks who is signed on waits for a person.
    if (const std::optional<gnamedText> box = install(session, file)) guiMessageBox(*box, gmbOk | gmbIconExclamation);
}

namespace {

// A read of the file that a start stopped waiting for, shared by the start and the read's thread.
struct userLoadAway {
    std::mutex mutex;
    guserDatabase::storedFile file;
    bool read = false;       // the read has answered
    bool givenUp = false;    // the start went on without it
    gsignOnSession* session = nullptr;
    // What the session was when the start went on: a sign-on or a save since then has used
    // the table that stood in for the file's, and the file's then comes too late.
    uint32_t signOnCount = 0;
    uint64_t savesPrepared = 0;
};

void takeLateUsers(userLoadAway& load) {
    gsignOnSession& session = *load.session;
    std::optional<gnamedText> box;
    bool taken = false;
    {
        gmutexLock lock(session.mutex(), gtimeout::infinite);
        if (session.signedOnUser == nullptr && session.signOnCount == load.signOnCount &&
            userSavesPrepared.load() == load.savesPrepared) {
            box = guserDatabase::install(session, load.file);
            taken = true;
        }
    }
    const gstr path(guserDatabase::filePath());
    if (!taken) {
        logText("The user database ^1 answered after the start, once the users had been used: it is not read for "
                "this run, and this run does not save it.",
                {gsystemName(path)});
        return;
    }
    logText("The user database ^1 answered after the start: its users are taken now.", {gsystemName(path)});
    if (box) guiPostMessageBox(*box, gmbOk | gmbIconExclamation);
}

}  // namespace

bool guserDatabase::loadWithin(gsignOnSession& session, std::chrono::milliseconds limit) {
    auto load = std::make_shared<userLoadAway>();
    load->session = &session;
    const auto call = platform::AwayCall::start("users load", [load] {
        storedFile file = readStored();
        std::unique_lock<std::mutex> hold(load->mutex);
        load->file = std::move(file);
        load->read = true;
        if (!load->givenUp) return;
        hold.unlock();
        takeLateUsers(*load);
    });
    if (!call) {
        // No thread to read it on: read here, as a start always could.
        guserDatabase::load(session);
        return true;
    }
    call->waitFor(limit);
    storedFile file;
    {
        std::lock_guard<std::mutex> hold(load->mutex);
        if (load->read) {
            file = std::move(load->file);
        } else {
            // Counted under the user-record lock, where a sign-on and a save's preparing count.
            gmutexLock lock(session.mutex(), gtimeout::infinite);
            load->givenUp = true;
            load->signOnCount = session.signOnCount;
            load->savesPrepared = userSavesPrepared.load();
        }
    }
    if (!load->givenUp) {
        if (const std::optional<gnamedText> box = install(session, file)) guiMessageBox(*box, gmbOk | gmbIconExclamation);
        return true;
    }
    // As a file that cannot be read: the built-in administrator alone, and no save over it.
    file.found = -1;
    file.error = gstr(unansweredReason);
    if (const std::optional<gnamedText> box = install(session, file)) guiPostMessageBox(*box, gmbOk | gmbIconExclamation);
    return false;
}

guserDatabase::pendingSave guserDatabase::prepareSave(gsignOnSession& session) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    pendingSave save;
    save.records = buildRecords(session.users);
    save.salt = session.salt;
    save.order = ++userSavesPrepared;
    return save;
}

int guserDatabase::store(const pendingSave& save) {
    const gstr path(filePath());
    switch (saveRefused.load()) {
    case saveRefusal::none:
        break;
    case saveRefusal::fileUnreadable:
        logLine(stringUserDatabaseNotSaved,
                {gsystemName(path), gstr("it could not be read at start-up and is kept as it is")});
        return 0;
    case saveRefusal::saltUnreadable:
        logLine(stringUserDatabaseNotSaved,
                {gsystemName(path), gnamedText::format(gstr("the settings store ^1 that keeps its salt could not be read"),
                                                       {gsystemName(gstr(std::string_view(
                                                           platform::RegistryStore::instance().path())))})});
        return 0;
    }
    // One save at a time; a table taken before the one on disk now is older than it and
    // is not written over it.
    userSaves& saves = savesAway();
    std::lock_guard<std::mutex> storing(saves.storeLock);
    if (save.order <= saves.stored) return 1;
    beforeUsersFileCall();
    setSalt(save.salt);
    uint8_t record[gmachineRecordSize];
    // The record is made now: the data folder may have been created since the load.
    platform::makeFolders(systemFolder());
    machineRecord(record);
    std::vector<uint8_t> buffer = save.records;
    seal(buffer, record);
    gstr error;
    if (!writeFile(buffer, error)) {
        logLine(stringUserDatabaseNotSaved, {gsystemName(path), gsystemName(error)});
        return 0;
    }
    saves.stored = save.order;
    // The older list holds passwords in plain text; once the file exists it is never read
    // again, so it is not kept either.
    gregistryKey key("Security");
    if (key.hasValue("Users")) key.deleteValue("Users");
    return 1;
}

int guserDatabase::save(gsignOnSession& session) { return store(prepareSave(session)); }

namespace {

// The writer thread: writes the newest save waiting until none waits.
void writeWaitingSaves() {
    userSaves& saves = savesAway();
    std::unique_lock<std::mutex> hold(saves.mutex);
    while (saves.waiting) {
        guserDatabase::pendingSave now = std::move(*saves.waiting);
        saves.waiting.reset();
        hold.unlock();
        const int written = guserDatabase::store(now);
        hold.lock();
        saves.answered = std::max(saves.answered, now.order);
        if (saves.saidUnanswered) {
            saves.saidUnanswered = false;
            // A failure has said itself; a success late is said, as its delay was.
            if (written) {
                hold.unlock();
                logText("The user database ^1 was saved after all.", {gsystemName(gstr(guserDatabase::filePath()))});
                hold.lock();
            }
        }
        saves.changed.notify_all();
    }
    saves.writing = false;
    saves.changed.notify_all();
}

}  // namespace

void guserDatabase::storeAway(pendingSave save) {
    userSaves& saves = savesAway();
    const uint64_t order = save.order;
    bool startWriter = false;
    {
        std::lock_guard<std::mutex> hold(saves.mutex);
        if (!saves.waiting || saves.waiting->order < order) saves.waiting = std::move(save);
        startWriter = !saves.writing;
        saves.writing = true;
    }
    const gstr path(filePath());
    if (startWriter && !platform::AwayCall::start("users save", writeWaitingSaves)) {
        {
            std::lock_guard<std::mutex> hold(saves.mutex);
            saves.writing = false;
            saves.waiting.reset();
            saves.changed.notify_all();
        }
        logLine(stringUserDatabaseNotSaved, {gsystemName(path), gstr("no thread could be started to write it")});
        return;
    }
    // The write's bound, said once for this save when it passes; the watch ends with the bound.
    platform::AwayCall::start("users save bound", [order] {
        userSaves& all = savesAway();
        std::unique_lock<std::mutex> hold(all.mutex);
        if (all.changed.wait_for(hold, fileAnswerLimit, [&all, order] { return all.answered >= order; })) return;
        if (all.saidUnanswered) return;
        all.saidUnanswered = true;
        hold.unlock();
        logLine(stringUserDatabaseNotSaved,
                {gsystemName(gstr(filePath())), gnamedText::format(gstr("^1; it is written when it answers"),
                                                       {gstr(unansweredReason)})});
    });
}

bool guserDatabase::waitForSaves(std::chrono::milliseconds limit) {
    userSaves& saves = savesAway();
    std::unique_lock<std::mutex> hold(saves.mutex);
    if (saves.changed.wait_for(hold, limit, [&saves] { return !saves.writing && !saves.waiting; })) return true;
    hold.unlock();
    std::fprintf(stderr, "halvrun: the user database %s was not saved: its file system did not answer within %lld s\n",
                 filePath().c_str(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    return false;
}
