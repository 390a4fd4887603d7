#include "platform/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/testfolders.h"

using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryType;

namespace {

class RegistryStoreTest : public ::testing::Test {
protected:
    platform::TempFolder folder{"orvant-registry"};
    std::string path = folder.at("registry.db");
};

std::string text(const platform::RegistryValue& v) { return std::string(v.data.begin(), v.data.end()); }

TEST_F(RegistryStoreTest, ValuesKeepTheirTypesAndNamesIgnoreCase) {
    RegistryStore store(path);
    ASSERT_TRUE(store.state() == platform::RegistryState::ready);
    const char key[] = "SOFTWARE\\Orvant Communications Inc.\\ORVANT\\Settings";
    uint32_t dword = 42;
    EXPECT_TRUE(store.setValue(RegistryRoot::localMachine, key, "LogFileSize", RegistryType::dword, &dword, 4));
    EXPECT_TRUE(store.setValue(RegistryRoot::localMachine, key, "LogFile", RegistryType::string, "a.log", 6));
    EXPECT_TRUE(store.setValue(RegistryRoot::localMachine, key, "Empty", RegistryType::binary, nullptr, 0));

    auto v = store.getValue(RegistryRoot::localMachine, "software\\orvant communications inc.\\orvant\\SETTINGS", "logfile");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, RegistryType::string);
    EXPECT_EQ(text(*v), std::string("a.log", 6));
    auto e = store.getValue(RegistryRoot::localMachine, key, "Empty");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, RegistryType::binary);
    EXPECT_TRUE(e->data.empty());

    // The other root is a separate tree.
    EXPECT_FALSE(store.getValue(RegistryRoot::currentUser, key, "LogFile"));
    // Every key above the written one exists.
    EXPECT_TRUE(store.keyExists(RegistryRoot::localMachine, "SOFTWARE\\Orvant Communications Inc."));
    EXPECT_TRUE(store.keyExists(RegistryRoot::localMachine, "\\SOFTWARE\\\\Orvant Communications Inc.\\"));

    // Overwriting keeps the value's place in the enumeration and changes its type.
    EXPECT_TRUE(store.setValue(RegistryRoot::localMachine, key, "LOGFILESIZE", RegistryType::string, "x", 2));
    std::vector<std::string> names;
    for (uint32_t i = 0;; ++i) {
        auto n = store.enumValue(RegistryRoot::localMachine, key, i);
        if (!n) break;
        names.push_back(n->name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"LogFileSize", "LogFile", "Empty"}));
    EXPECT_EQ(store.getValue(RegistryRoot::localMachine, key, "logfilesize")->type, RegistryType::string);
}

TEST_F(RegistryStoreTest, DeletingValuesAndKeys) {
    RegistryStore store(path);
    EXPECT_FALSE(store.deleteValue(RegistryRoot::localMachine, "Missing\\Key", "x"));
    ASSERT_TRUE(store.setValue(RegistryRoot::localMachine, "A\\B", "v", RegistryType::binary, "z", 1));
    ASSERT_TRUE(store.createKey(RegistryRoot::localMachine, "A\\C"));
    EXPECT_EQ(store.subKeys(RegistryRoot::localMachine, "A"), (std::vector<std::string>{"B", "C"}));
    EXPECT_FALSE(store.deleteKey(RegistryRoot::localMachine, "A"));  // it has sub-keys
    EXPECT_TRUE(store.deleteKey(RegistryRoot::localMachine, "A\\B"));
    EXPECT_FALSE(store.getValue(RegistryRoot::localMachine, "A\\B", "v"));
    EXPECT_FALSE(store.keyExists(RegistryRoot::localMachine, "A\\B"));
    EXPECT_FALSE(store.deleteKey(RegistryRoot::localMachine, "A\\B"));
    EXPECT_TRUE(store.keyExists(RegistryRoot::localMachine, "A\\C"));
}

TEST_F(RegistryStoreTest, NamesAreDataNotSql) {
    RegistryStore store(path);
    const char evil[] = "x'); DROP TABLE vals; --";
    ASSERT_TRUE(store.setValue(RegistryRoot::localMachine, evil, evil, RegistryType::string, "1", 2));
    EXPECT_TRUE(store.getValue(RegistryRoot::localMachine, evil, evil));
}

TEST_F(RegistryStoreTest, ReadsSeeWhatAnotherStoreWroteSince) {
    // The read query stays prepared between reads; it must not hold the snapshot of its
    // last read, nor keep the store's file from closing.
    RegistryStore reader(path);
    {
        RegistryStore writer(path);
        ASSERT_TRUE(writer.setValue(RegistryRoot::localMachine, "K", "v", RegistryType::binary, "1", 1));
        EXPECT_EQ(text(*reader.getValue(RegistryRoot::localMachine, "K", "v")), "1");
        EXPECT_FALSE(reader.getValue(RegistryRoot::localMachine, "K", "missing"));
        ASSERT_TRUE(writer.setValue(RegistryRoot::localMachine, "K", "v", RegistryType::binary, "2", 1));
        EXPECT_EQ(text(*reader.getValue(RegistryRoot::localMachine, "K", "v")), "2");
        ASSERT_TRUE(writer.deleteValue(RegistryRoot::localMachine, "K", "v"));
        EXPECT_FALSE(reader.getValue(RegistryRoot::localMachine, "K", "v"));
    }
}

TEST_F(RegistryStoreTest, ConcurrentWritersFromThreadsAndStores) {
    RegistryStore first(path);
    RegistryStore second(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            RegistryStore& store = t % 2 ? first : second;
            for (uint32_t i = 0; i < 50; ++i) {
                std::string name = "v" + std::to_string(t);
                store.setValue(RegistryRoot::localMachine, "Concurrent", name, RegistryType::dword, &i, 4);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
        auto v = first.getValue(RegistryRoot::localMachine, "Concurrent", "v" + std::to_string(t));
        ASSERT_TRUE(v);
        uint32_t last = 0;
        std::memcpy(&last, v->data.data(), 4);
        EXPECT_EQ(last, 49u);
    }
}

// A program and a tool started together on a user's first day both find no store: each
// opens either its own new one or the other's, whole, and never takes the other's store,
// still being made, for an emptied file.
TEST_F(RegistryStoreTest, StoresOpenedAtOnceWhereNoneWasAreAllReady) {
    constexpr int rounds = 40;
    constexpr int openers = 6;
    for (int round = 0; round < rounds; ++round) {
        const std::string fresh = folder.at("fresh-" + std::to_string(round) + ".db");
        std::latch start(openers);
        std::vector<platform::RegistryState> states(openers, platform::RegistryState::unavailable);
        std::vector<std::thread> threads;
        for (int t = 0; t < openers; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                RegistryStore store(fresh);
                states[t] = store.state();
                const auto v = static_cast<uint32_t>(t);
                if (store.state() == platform::RegistryState::ready)
                    store.setValue(RegistryRoot::currentUser, "Opened", "by" + std::to_string(t), RegistryType::dword,
                                   &v, sizeof v);
            });
        }
        for (auto& th : threads) th.join();
        for (int t = 0; t < openers; ++t) {
            ASSERT_EQ(states[t], platform::RegistryState::ready) << "round " << round << ", opener " << t;
        }
        // One store holds what each wrote, and nothing of the making is left beside it.
        RegistryStore after(fresh);
        for (int t = 0; t < openers; ++t) {
            EXPECT_TRUE(after.getValue(RegistryRoot::currentUser, "Opened", "by" + std::to_string(t)));
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".new."), std::string::npos) << name;
    }
}

TEST_F(RegistryStoreTest, AKilledWriterLeavesTheOldValueOrTheNew) {
    {
        RegistryStore store(path);
        ASSERT_TRUE(store.setValue(RegistryRoot::localMachine, "Crash", "Value", RegistryType::string, "old", 4));
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RegistryStore store(path);
        for (uint32_t i = 0;; ++i) {
            std::string v = "new" + std::to_string(i);
            store.setValue(RegistryRoot::localMachine, "Crash", "Value", RegistryType::string, v.c_str(), v.size() + 1);
            store.setValue(RegistryRoot::localMachine, "Crash\\Sub" + std::to_string(i % 7), "n", RegistryType::dword, &i, 4);
        }
    }
    usleep(300 * 1000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);

    RegistryStore store(path);
    auto v = store.getValue(RegistryRoot::localMachine, "Crash", "Value");
    ASSERT_TRUE(v);
    std::string s = text(*v);
    EXPECT_TRUE(s == std::string("old", 4) || s.rfind("new", 0) == 0) << s;
    EXPECT_EQ(s.back(), '\0');
}

std::string fileBytes(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

void putBytes(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// A file that is there but holds no whole store is damaged: nothing is read from it,
// nothing is written to it, and it stays byte for byte as it was, its journal too. A
// missing file is no damage: it is created.
TEST_F(RegistryStoreTest, ADamagedFileIsKeptAsItIsAndNeitherReadNorWritten) {
    const char key[] = "SOFTWARE\\Orvant Communications Inc.\\ORVANT\\Security";
    std::string whileOpen, journal;
    {
        RegistryStore store(path);
        EXPECT_EQ(store.state(), platform::RegistryState::ready);
        for (uint32_t i = 0; i < 200; ++i) {
            ASSERT_TRUE(store.setValue(RegistryRoot::localMachine, std::string(key) + "\\K" + std::to_string(i), "Salt",
                                       RegistryType::dword, &i, 4));
        }
        // A copy taken while the store is open: the latest writes are still in its journal.
        whileOpen = fileBytes(path);
        journal = fileBytes(path + "-wal");
        ASSERT_FALSE(journal.empty());
    }
    ASSERT_EQ(RegistryStore(path).state(), platform::RegistryState::ready);
    const std::string whole = fileBytes(path);
    ASSERT_GT(whole.size(), 8192u);

    const struct {
        const char* what;
        std::string bytes;
        bool withJournal;
    } cases[] = {
        {"junk", std::string(5000, 'x'), false},
        {"emptied", std::string(), false},
        {"cut to half", whole.substr(0, whole.size() / 2), false},
        {"cut by a few bytes", whole.substr(0, whole.size() - 10), false},
        {"cut to half, journal beside it", whileOpen.substr(0, whileOpen.size() / 2), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink((path + "-wal").c_str());
        ::unlink((path + "-shm").c_str());
        putBytes(path, c.bytes);
        if (c.withJournal) putBytes(path + "-wal", journal);
        {
            RegistryStore store(path);
            EXPECT_EQ(store.state(), platform::RegistryState::damaged);
            uint32_t salt = 7;
            EXPECT_FALSE(store.getValue(RegistryRoot::localMachine, std::string(key) + "\\K1", "Salt"));
            EXPECT_FALSE(store.setValue(RegistryRoot::localMachine, key, "Salt", RegistryType::dword, &salt, 4));
            EXPECT_FALSE(store.createKey(RegistryRoot::localMachine, key));
        }
        EXPECT_TRUE(fileBytes(path) == c.bytes) << "the file was changed";
        if (c.withJournal) {
            EXPECT_TRUE(fileBytes(path + "-wal") == journal) << "the journal was changed";
        }
    }

    // A missing file is a new store.
    ::unlink(path.c_str());
    ::unlink((path + "-wal").c_str());
    RegistryStore fresh(path);
    EXPECT_EQ(fresh.state(), platform::RegistryState::ready);
    uint32_t salt = 7;
    EXPECT_TRUE(fresh.setValue(RegistryRoot::localMachine, key, "Salt", RegistryType::dword, &salt, 4));
}

TEST(RegistryStorePath, FollowsOrvantHome) {
    const char* saved = std::getenv("ORVANT_HOME");
    std::string old = saved ? saved : "";
    platform::TempFolder home("orvant-home");
    setenv("ORVANT_HOME", home.path().c_str(), 1);
    EXPECT_EQ(RegistryStore::defaultDatabasePath(), home.at("registry.db"));
    if (saved) setenv("ORVANT_HOME", old.c_str(), 1); else unsetenv("ORVANT_HOME");
}

}  // namespace

namespace {

// Lets every permission through while it lives, as a careless login might.
struct laxUmask {
    laxUmask() : old(::umask(0)) {}
    ~laxUmask() { ::umask(old); }
    mode_t old;
};

unsigned permissions(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 01000;  // no such file
    return info.st_mode & 0777;
}

// The settings may hold secrets; nobody but their owner reads them, even with a lax umask,
// and the journal files SQLite makes beside the database are no more open than it.
TEST_F(RegistryStoreTest, DatabaseAndJournalsAreForTheOwnerOnly) {
    laxUmask lax;
    {
        RegistryStore store(path);
        ASSERT_TRUE(store.state() == platform::RegistryState::ready);
        uint32_t v = 1;
        ASSERT_TRUE(store.setValue(RegistryRoot::localMachine, "Security", "Salt", RegistryType::dword, &v, 4));
        EXPECT_EQ(permissions(path), 0600u);
        EXPECT_EQ(permissions(path + "-wal"), 0600u);
    }
    // A database an earlier run left readable by others is closed to them on the next open.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    std::FILE* wal = std::fopen((path + "-wal").c_str(), "a");
    ASSERT_NE(wal, nullptr);
    std::fclose(wal);
    ASSERT_EQ(::chmod((path + "-wal").c_str(), 0664), 0);
    {
        RegistryStore store(path);
        EXPECT_TRUE(store.state() == platform::RegistryState::ready);
        EXPECT_EQ(permissions(path), 0600u);
        EXPECT_EQ(permissions(path + "-wal"), 0600u);
        EXPECT_TRUE(store.getValue(RegistryRoot::localMachine, "Security", "Salt"));
    }
}

}  // namespace
