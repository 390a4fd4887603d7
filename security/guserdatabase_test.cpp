#include "security/guserdatabase.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <utility>

#include "foundation/gdigest.h"
#include "foundation/gregistrykey.h"
#include "platform/awaycall.h"
#include "platform/registry.h"
#include "platform/testwait.h"
#include "security/securitytestsupport.h"

namespace {

using securitytest::securityFixture;

class UserDatabase : public securityFixture {
protected:
    void SetUp() override {
        securityFixture::SetUp();
        guserDatabase::machineRecord(record);
    }

    static std::vector<uint8_t> readAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // One record of the file's form.
    static void appendRecord(std::vector<uint8_t>& out, const std::string& name, uint32_t id, uint8_t level,
                             uint32_t shift) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id >> (8 * i)));
        for (int i = 0; i < 20; ++i) out.push_back(static_cast<uint8_t>(0xA0 + i));
        out.push_back(level);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(shift >> (8 * i)));
    }
    // Closes records with a correct tamper digest, so that only their structure is tested.
    std::vector<uint8_t> sealed(std::vector<uint8_t> records) const {
        const size_t at = records.size();
        records.insert(records.end(), record, record + gmachineRecordSize);
        gsha1().CalculateDigest(records.data() + at, records.data(), records.size());
        return records;
    }
    void makeSystemFolder() const { ASSERT_EQ(mkdir(guserDatabase::systemFolder().c_str(), 0700), 0); }
    std::vector<std::string> userNames() {
        std::vector<std::string> names;
        jhashIterator it(&session.users);
        guserEntry* user;
        while (it.get(user)) names.emplace_back(user->name.view());
        return names;
    }
    // After a rebuild: the built-in administrator alone.
    void expectRebuilt() {
        ASSERT_EQ(userNames(), std::vector<std::string>{"System administrator"});
        const guserEntry* admin = session.users.find(gstr("System administrator"));
        EXPECT_EQ(admin->level, 4);
        EXPECT_EQ(admin->builtIn, 1);
    }
    int corruptBoxes() const {
        return static_cast<int>(std::count_if(gui.boxes.begin(), gui.boxes.end(), [](const auto& b) {
            return b.text.rfind("The user database was corrupt", 0) == 0;
        }));
    }

    uint8_t record[gmachineRecordSize];
};

TEST_F(UserDatabase, FileHoldsRecordsThenTheTamperDigest) {
    guserTable table;
    auto* admin = new guserEntry(true);
    admin->name.assign("root");
    admin->userId = 0x11223344;
    for (int i = 0; i < 20; ++i) admin->digest[i] = static_cast<uint8_t>(0xA0 + i);
    admin->shiftLength = 60000;
    table.insert(admin);

    std::vector<uint8_t> expected;
    appendRecord(expected, "root", 0x11223344, 5, 60000);
    EXPECT_EQ(guserDatabase::build(table, record), sealed(expected));
    EXPECT_EQ(expected.size(), 4u + 30u);
    EXPECT_EQ(expected[5], 0x44);           // the id, least significant byte first
    EXPECT_EQ(expected[4 + 26], 0x60);      // 60000 = 0xEA60

    // The machine record: the two fixed values, and the same record every time.
    EXPECT_EQ(std::vector<uint8_t>(record + 12, record + 20),
              (std::vector<uint8_t>{0x4E, 0x56, 0x52, 0x4F, 0x52, 0x45, 0x53, 0x55}));
    uint8_t again[gmachineRecordSize];
    guserDatabase::machineRecord(again);
    EXPECT_EQ(std::memcmp(record, again, gmachineRecordSize), 0);
    uint8_t variant[gmachineRecordSize];
    EXPECT_EQ(guserDatabase::machineRecordVariant(variant, record, 0), 1);
    EXPECT_EQ(guserDatabase::machineRecordVariant(variant, record, 1), 0);
}

TEST_F(UserDatabase, SaveAndLoadKeepUsersAndSalt) {
    guserDatabase::load(session);   // nothing there yet: the built-in administrator alone, silently
    expectRebuilt();
    EXPECT_TRUE(gui.boxes.empty());
    EXPECT_NE(access(guserDatabase::filePath().c_str(), F_OK), 0);   // written only by a save

    addUser("op", 2, "opPass1", 90000);
    const uint32_t salt = session.salt;
    const uint32_t opId = session.users.find(gstr("op"))->userId;
    ASSERT_EQ(guserDatabase::save(session), 1);
    EXPECT_EQ(static_cast<uint32_t>(gregistryKey("Security").readInt("Salt", 0)), salt);

    // Nothing but the file is left in the folder: the temporary file was renamed.
    DIR* dir = opendir(guserDatabase::systemFolder().c_str());
    int entries = 0;
    while (dirent* e = readdir(dir)) entries += e->d_name[0] != '.';
    closedir(dir);
    EXPECT_EQ(entries, 1);

    session.users.clear();
    session.salt = 0;
    guserDatabase::load(session);
    EXPECT_TRUE(gui.boxes.empty());
    EXPECT_EQ(session.salt, salt);
    ASSERT_EQ(session.users.count(), 2);
    const guserEntry* op = session.users.find(gstr("op"));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->userId, opId);
    EXPECT_EQ(op->level, 2);
    EXPECT_EQ(op->shiftLength, 90000u);
    uint8_t digest[guserDigestSize];
    passwordDigest(salt, opId, gstr("opPass1"), digest);
    EXPECT_TRUE(gdigestsEqual(op->digest, digest));
}

// Two saves taken one after the other may end in the other order (each writes without the
// user-record lock): the table taken later stays on disk, and the older one is not written
// over it, which would lose the user added in between.
TEST_F(UserDatabase, AnOlderTableIsNeverWrittenOverANewerOne) {
    guserDatabase::load(session);
    addUser("op", 2, "opPass1");
    const guserDatabase::pendingSave older = guserDatabase::prepareSave(session);
    addUser("late", 1, "latePass1");
    const guserDatabase::pendingSave newer = guserDatabase::prepareSave(session);
    ASSERT_EQ(guserDatabase::store(newer), 1);
    EXPECT_EQ(guserDatabase::store(older), 1) << "a newer table on disk is a save done";

    session.users.clear();
    guserDatabase::load(session);
    EXPECT_NE(session.users.find(gstr("late")), nullptr) << "the older table was written over the newer one";
    EXPECT_NE(session.users.find(gstr("op")), nullptr);
}

TEST_F(UserDatabase, AnyChangedByteMakesTheFileDamaged) {
    guserDatabase::load(session);
    addUser("op", 2, "opPass1");
    ASSERT_EQ(guserDatabase::save(session), 1);
    const std::vector<uint8_t> good = readAll(guserDatabase::filePath());
    {
        guserTable table;
        ASSERT_EQ(guserDatabase::parse(good, table, record), 1);
    }
    for (size_t i = 0; i < good.size(); ++i) {
        std::vector<uint8_t> bad = good;
        bad[i] ^= 0x01;
        guserTable table;
        EXPECT_EQ(guserDatabase::parse(bad, table, record), 0) << "byte " << i;
    }

    // Loaded, a changed byte inside a name removes every user, warns, and leaves a trace
    // in the log.
    std::vector<uint8_t> bad = good;
    bad[1] ^= 0x20;
    writeAll(guserDatabase::filePath(), bad);
    guserDatabase::load(session);
    expectRebuilt();
    EXPECT_EQ(corruptBoxes(), 1);
    EXPECT_EQ(gui.logCount("The user database " + guserDatabase::filePath() +
                           " failed its tamper check; all users were removed"),
              1);
}

TEST_F(UserDatabase, StructuralFaultsAreDamage) {
    struct faultCase {
        const char* what;
        std::vector<uint8_t> records;
    };
    std::vector<uint8_t> fifty, twoBuiltIn, noBuiltIn, level0, level6, duplicate, cutShort;
    appendRecord(fifty, "", 1, 5, 0);
    appendRecord(twoBuiltIn, "a", 1, 5, 0);
    appendRecord(twoBuiltIn, "b", 2, 5, 0);
    appendRecord(noBuiltIn, "a", 1, 4, 0);
    appendRecord(level0, "a", 1, 5, 0);
    appendRecord(level0, "b", 2, 0, 0);
    appendRecord(level6, "a", 1, 5, 0);
    appendRecord(level6, "b", 2, 6, 0);
    appendRecord(duplicate, "a", 1, 5, 0);
    appendRecord(duplicate, "a", 2, 3, 0);
    appendRecord(cutShort, "a", 1, 5, 0);
    cutShort.insert(cutShort.end(), {'b', 'c', 0, 1, 2});   // a name with too little after it
    const faultCase cases[] = {
        {"50 bytes", fifty},         {"two built-in", twoBuiltIn}, {"no built-in", noBuiltIn},
        {"level 0", level0},         {"level 6", level6},          {"duplicate name", duplicate},
        {"record cut short", cutShort},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = sealed(c.records);
        guserTable table;
        EXPECT_EQ(guserDatabase::parse(bytes, table, record), 0) << c.what;
    }
    EXPECT_EQ(sealed(fifty).size(), 50u);

    // The same record with one more byte of name is long enough, and valid.
    std::vector<uint8_t> fiftyOne;
    appendRecord(fiftyOne, "x", 1, 5, 0);
    guserTable table;
    EXPECT_EQ(guserDatabase::parse(sealed(fiftyOne), table, record), 1);
    EXPECT_EQ(table.count(), 1);

    // Loaded, such a file is discarded with the warning.
    makeSystemFolder();
    writeAll(guserDatabase::filePath(), sealed(twoBuiltIn));
    guserDatabase::load(session);
    expectRebuilt();
    EXPECT_EQ(corruptBoxes(), 1);
}

TEST_F(UserDatabase, AFileThatCannotBeReadIsKeptAndNotOverwritten) {
    makeSystemFolder();
    const std::string path = guserDatabase::filePath();
    // A folder or a pipe in the file's place cannot be read as the database on any account
    // (and the pipe must not stall the start-up).
    struct placeCase {
        const char* what;
        int (*make)(const char*);
        int (*remove)(const char*);
        bool isFolder;
    } places[] = {
        {"folder", [](const char* p) { return mkdir(p, 0700); }, rmdir, true},
        {"pipe", [](const char* p) { return mkfifo(p, 0600); }, unlink, false},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        gui.boxes.clear();
        gui.logLines.clear();
        ASSERT_EQ(place.make(path.c_str()), 0);
        guserDatabase::load(session);
        expectRebuilt();
        EXPECT_EQ(corruptBoxes(), 0);
        ASSERT_EQ(gui.boxes.size(), 1u);
        EXPECT_NE(gui.boxes[0].text.find("could not be opened"), std::string::npos);
        EXPECT_EQ(gui.logCount("could not be opened"), 1);
        EXPECT_EQ(guserDatabase::saveBlocked(), 1);
        EXPECT_EQ(guserDatabase::save(session), 0);
        EXPECT_EQ(gui.logCount("could not be saved"), 1);
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(S_ISDIR(info.st_mode), place.isFolder);
        EXPECT_EQ(S_ISFIFO(info.st_mode), !place.isFolder);
        ASSERT_EQ(place.remove(path.c_str()), 0);
    }

    if (geteuid() == 0) return;   // permissions do not bind the superuser
    session.users.clear();
    guserDatabase::load(session);
    addUser("op", 2, "opPass1");
    ASSERT_EQ(guserDatabase::save(session), 1);
    const std::vector<uint8_t> good = readAll(path);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    guserDatabase::load(session);
    expectRebuilt();
    EXPECT_EQ(corruptBoxes(), 0);
    EXPECT_EQ(guserDatabase::save(session), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(readAll(path), good);
}

// The salt of the stored digests is kept in the settings store; while that store cannot
// be read, a save would write digests of a salt that is never kept: the file is read but
// not written, and the store is not written either.
TEST_F(UserDatabase, ADamagedSettingsStoreKeepsTheFileFromBeingSaved) {
    guserDatabase::load(session);
    addUser("op", 2, "opPass1");
    ASSERT_EQ(guserDatabase::save(session), 1);
    const std::vector<uint8_t> saved = readAll(guserDatabase::filePath());
    const std::string store = platform::RegistryStore::defaultDatabasePath();
    platform::RegistryStore::resetInstance();
    const std::vector<uint8_t> junk(3000, 'x');
    writeAll(store, junk);

    session.users.clear();
    guserDatabase::load(session);
    EXPECT_NE(session.users.find(gstr("op")), nullptr);
    EXPECT_EQ(guserDatabase::saveBlocked(), 1);
    addUser("late", 2, "latePass1");
    EXPECT_EQ(guserDatabase::save(session), 0);
    EXPECT_EQ(gui.logCount("could not be saved (the settings store " + store + " that keeps its salt could not be read)"), 1);
    EXPECT_TRUE(readAll(guserDatabase::filePath()) == saved);
    EXPECT_TRUE(readAll(store) == junk);
}

TEST_F(UserDatabase, AFailedSaveIsReportedAndKeepsTheOldFile) {
    guserDatabase::load(session);
    // A plain file where the system folder should be: nothing can be written.
    writeAll(guserDatabase::systemFolder(), {1, 2, 3});
    EXPECT_EQ(guserDatabase::save(session), 0);
    EXPECT_EQ(gui.logCount("could not be saved"), 1);
    ASSERT_EQ(unlink(guserDatabase::systemFolder().c_str()), 0);

    if (geteuid() == 0) return;
    ASSERT_EQ(guserDatabase::save(session), 1);
    const std::vector<uint8_t> good = readAll(guserDatabase::filePath());
    addUser("op", 2, "opPass1");
    ASSERT_EQ(chmod(guserDatabase::systemFolder().c_str(), 0500), 0);
    EXPECT_EQ(guserDatabase::save(session), 0);
    ASSERT_EQ(chmod(guserDatabase::systemFolder().c_str(), 0700), 0);
    EXPECT_EQ(readAll(guserDatabase::filePath()), good);
    EXPECT_EQ(gui.logCount("could not be saved"), 2);
}

// The file holds the password digests: nobody else may read it, however lax the umask.
TEST_F(UserDatabase, TheFileIsTheOwnersAlone) {
    const mode_t oldMask = umask(0);
    guserDatabase::load(session);
    const bool saved = guserDatabase::save(session) == 1;
    umask(oldMask);
    ASSERT_TRUE(saved);
    struct stat info {};
    ASSERT_EQ(stat(guserDatabase::filePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A link in the file's place could hand the program a user table of somebody else's
// choosing: it is not followed, not taken for damage, and not written through.
TEST_F(UserDatabase, ALinkInTheFilesPlaceIsNotFollowed) {
    guserDatabase::load(session);
    addUser("op", 2, "opPass1");
    ASSERT_EQ(guserDatabase::save(session), 1);
    const std::string path = guserDatabase::filePath();
    const std::string elsewhere = home + "/users-elsewhere";
    ASSERT_EQ(rename(path.c_str(), elsewhere.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    const std::vector<uint8_t> good = readAll(elsewhere);

    guserDatabase::load(session);
    expectRebuilt();
    EXPECT_EQ(corruptBoxes(), 0);
    EXPECT_EQ(gui.logCount("could not be opened (it is a symbolic link)"), 1);
    EXPECT_EQ(guserDatabase::save(session), 0);
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(readAll(elsewhere), good);
}

// A crash in the middle of a save leaves the old file whole and a temporary file beside
// it; the next start removes the temporary file and keeps everything else.
TEST_F(UserDatabase, TheLeftoverOfAnInterruptedSaveIsRemovedAtStart) {
    guserDatabase::load(session);
    addUser("op", 2, "opPass1");
    ASSERT_EQ(guserDatabase::save(session), 1);
    const std::string leftover = guserDatabase::filePath() + ".q7Rz2K";
    const std::string unrelated = guserDatabase::systemFolder() + "/emergency-logon";
    writeAll(leftover, {1, 2, 3});
    writeAll(unrelated, {});

    session.users.clear();
    guserDatabase::load(session);
    EXPECT_NE(access(leftover.c_str(), F_OK), 0);
    EXPECT_EQ(access(unrelated.c_str(), F_OK), 0);
    EXPECT_NE(session.users.find(gstr("op")), nullptr);
    EXPECT_TRUE(gui.boxes.empty());
}

TEST_F(UserDatabase, OlderRegistryListIsReadThenDropped) {
    char header[64];
    std::snprintf(header, sizeof header, "ORVANT user database for volume %X.",
                  static_cast<unsigned>(record[0] | record[1] << 8 | record[2] << 16 | record[3] << 24));
    auto build = [&](const char* adminPassword) {
        std::vector<uint8_t> v(header, header + std::strlen(header) + 1);
        auto add = [&](const std::string& name, const std::string& password, uint8_t level, uint32_t shift) {
            v.insert(v.end(), name.begin(), name.end());
            v.push_back(0);
            v.insert(v.end(), password.begin(), password.end());
            v.push_back(0);
            v.push_back(level);
            for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(shift >> (8 * i)));
        };
        add("boss", adminPassword, 5, 0);
        add("op", "opPass1", 2, 3600000);
        return v;
    };
    gregistryKey key("Security");
    key.writeInt("Salt", 4711);
    const std::vector<uint8_t> old = build("bossPass");
    key.writeBinary("Users", old.data(), static_cast<int>(old.size()));

    guserDatabase::load(session);
    EXPECT_TRUE(gui.boxes.empty());
    ASSERT_EQ(session.users.count(), 2);
    const guserEntry* boss = session.users.find(gstr("boss"));
    ASSERT_NE(boss, nullptr);
    EXPECT_EQ(boss->builtIn, 1);
    EXPECT_EQ(session.users.find(gstr("op"))->shiftLength, 3600000u);
    EXPECT_EQ(signOnLocal(gstr("boss"), gstr("bossPass")), 1);

    // The first save writes the file and drops the plain-text list.
    ASSERT_EQ(guserDatabase::save(session), 1);
    EXPECT_EQ(key.binarySize("Users"), -1);

    // A password under five characters is damage.
    const std::vector<uint8_t> shortPassword = build("abcd");
    guserTable table;
    EXPECT_EQ(guserDatabase::parseOld(shortPassword, table, record, 1), 0);
    guserTable other;
    std::vector<uint8_t> badHeader = old;
    badHeader[0] = 'X';
    EXPECT_EQ(guserDatabase::parseOld(badHeader, other, record, 1), 0);
}

TEST_F(UserDatabase, RebuiltAdministratorUsesTheInitialPasswordSetting) {
    const gstr builtInPassword("\x12\x07\x1B\x03\x19", 5);
    EXPECT_EQ(guserDatabase::initialPassword(), builtInPassword);
    guserDatabase::load(session);
    EXPECT_EQ(signOnLocal(gstr("System administrator"), builtInPassword), 1);
    EXPECT_EQ(gui.logCount("System administrator signed on with the initial password"), 1);

    resetSignOnState();
    gregistryKey("Security").writeBinary("InitialPassword", "Xy7!q", 5);
    guserDatabase::load(session);
    EXPECT_EQ(signOnLocal(gstr("System administrator"), builtInPassword), 0);
    EXPECT_EQ(signOnLocal(gstr("System administrator"), gstr("Xy7!q")), 1);
    EXPECT_EQ(gui.logCount("System administrator signed on with the initial password"), 2);
}

// --- A data folder that does not answer

// Installs call as what runs before each call to the users file (null: nothing).
void holdUsersFileCalls(void (*call)()) {
    gsecurityServices services = gsecurityServices::installed();
    services.beforeUsersFileCall = call;
    gsecurityServices::install(services);
}

// The users file's read and write held where a file system that stopped answering would hold them.
class UserDatabaseHeld : public UserDatabase {
protected:
    void SetUp() override {
        UserDatabase::SetUp();
        held = &gate;
        holdUsersFileCalls([] { held->pass(); });
    }
    void TearDown() override {
        gate.release();
        // Every read, write and bound of this test has ended before its folder goes.
        EXPECT_TRUE(platform::waitUntilNoAwayCallRuns(platform::conditionWait));
        holdUsersFileCalls(nullptr);
        UserDatabase::TearDown();
    }
    // Whether no away call of that name runs: what it said before its end is seen from here.
    static bool ended(const std::string& name) {
        return platform::eventually([&name] {
            const std::vector<std::string> running = platform::awayCallsRunningNames();
            return std::find(running.begin(), running.end(), name) == running.end();
        });
    }
    // A user saved, then the file held from here on.
    void saveOpThenHold() {
        holdUsersFileCalls(nullptr);
        std::remove(guserDatabase::filePath().c_str());
        guserDatabase::load(session);
        addUser("op", 2, "opPass1");
        ASSERT_EQ(guserDatabase::save(session), 1);
        session.users.clear();
        holdUsersFileCalls([] { held->pass(); });
    }

    static inline platform::heldGate* held = nullptr;
    platform::heldGate gate;
};

// The start waits for the file a bound and goes on as with a file that could not be read; the
// users come when the file answers, unless a sign-on or a save has used the table meanwhile.
TEST_F(UserDatabaseHeld, TheStartGoesOnWhileTheFileDoesNotAnswerAndTakesItsUsersOnlyWhileUnused) {
    for (const bool signedOnMeanwhile : {false, true}) {
        SCOPED_TRACE(signedOnMeanwhile ? "signed on meanwhile" : "unused meanwhile");
        gui.logLines.clear();
        gui.boxes.clear();
        resetSignOnState();
        saveOpThenHold();
        platform::heldGate fresh;
        held = &fresh;
        bool readInTime = true;
        {
            // Without the bound the start would wait here until the file answers.
            platform::boundWatch watch(platform::conditionWait, [&fresh] { fresh.release(); });
            readInTime = guserDatabase::loadWithin(session, std::chrono::milliseconds(1));
            ASSERT_FALSE(watch.standDown()) << "the start waited for the file";
        }
        EXPECT_FALSE(readInTime);
        expectRebuilt();
        EXPECT_EQ(guserDatabase::saveBlocked(), 1);
        EXPECT_EQ(gui.logCount("could not be opened (its file system did not answer within 3 s)"), 1);
        ASSERT_EQ(gui.boxes.size(), 1u);
        EXPECT_TRUE(gui.boxes[0].posted) << "the start waited for the box";

        if (signedOnMeanwhile) {
            EXPECT_EQ(signOnLocal(gstr("System administrator"), guserDatabase::initialPassword()), 1);
        }
        fresh.release();
        ASSERT_TRUE(ended("users load"));
        gmutexLock lock(session.mutex(), gtimeout::infinite);
        EXPECT_EQ(session.users.find(gstr("op")) != nullptr, !signedOnMeanwhile);
        EXPECT_EQ(guserDatabase::saveBlocked(), signedOnMeanwhile ? 1 : 0);
        EXPECT_EQ(gui.logCount("answered after the start: its users are taken now"), signedOnMeanwhile ? 0 : 1);
        EXPECT_EQ(gui.logCount("it is not read for this run"), signedOnMeanwhile ? 1 : 0);
    }
    held = &gate;
}

// A save handed away returns at once; a write that does not answer is said once, the end waits
// for it only a bound and says what was not saved, and the newest table is what is written
// once the file answers: a newer save waiting replaces an older one, and an older one handed
// over after it (its thread came late) does not replace it.
TEST_F(UserDatabaseHeld, ASaveThatDoesNotAnswerIsSaidTheEndLeavesItAndTheNewestTableIsWritten) {
    holdUsersFileCalls(nullptr);
    guserDatabase::load(session);
    holdUsersFileCalls([] { held->pass(); });
    addUser("op", 2, "opPass1");
    guserDatabase::storeAway(guserDatabase::prepareSave(session));
    ASSERT_TRUE(gate.waitArrived());
    addUser("late", 1, "latePass1");
    guserDatabase::pendingSave late = guserDatabase::prepareSave(session);
    addUser("later", 1, "laterPass1");
    guserDatabase::pendingSave later = guserDatabase::prepareSave(session);
    addUser("latest", 1, "latestPass1");
    guserDatabase::pendingSave latest = guserDatabase::prepareSave(session);
    guserDatabase::storeAway(std::move(late));
    guserDatabase::storeAway(std::move(latest));
    guserDatabase::storeAway(std::move(later));

    ASSERT_TRUE(ended("users save bound"));
    EXPECT_EQ(gui.logCount("could not be saved (its file system did not answer within 3 s; it is written when it "
                           "answers)"),
              1);
    testing::internal::CaptureStderr();
    bool written = false;
    {
        platform::boundWatch watch(platform::conditionWait, [this] { gate.release(); });
        written = guserDatabase::waitForSaves(std::chrono::milliseconds(1));
        EXPECT_FALSE(watch.standDown()) << "the end waited for the file";
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(written);
    EXPECT_NE(said.find("the user database " + guserDatabase::filePath() + " was not saved"), std::string::npos)
        << said;

    gate.release();
    ASSERT_TRUE(guserDatabase::waitForSaves(platform::conditionWait));
    ASSERT_TRUE(ended("users save"));
    EXPECT_EQ(gui.logCount("was saved after all"), 1);
    holdUsersFileCalls(nullptr);
    session.users.clear();
    guserDatabase::load(session);
    EXPECT_NE(session.users.find(gstr("latest")), nullptr) << "the newest table was not written";
    EXPECT_NE(session.users.find(gstr("later")), nullptr);
    EXPECT_NE(session.users.find(gstr("late")), nullptr);
}

}  // namespace
