#include "platform/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <functional>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/testchild.h"
#include "platform/testsyscall.h"
#include "platform/testsyscallfilter.h"
#include "platform/testfolders.h"
#include "platform/teststoregate.h"
#include "platform/testwait.h"

using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryType;
using platform::allowSystemCall;
using platform::refuseSystemCall;
using platform::setSystemCallFilter;
using platform::systemCallFilterStart;

namespace {

class RegistryStoreTest : public ::testing::Test {
protected:
    platform::TempFolder folder{"orvant-registry"};
    std::string path = folder.at("registry.db");
};

std::string text(const platform::RegistryValue& v) { return std::string(v.data.begin(), v.data.end()); }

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

// Makes this process's file systems refuse hard links, as FAT does (EPERM), and when asked
// the exclusive rename too, as file systems without it do (EINVAL): a filter of its system
// calls gives those errors. False where no filter can be set.
bool refuseLinks(bool exclusiveRenamesToo) {
    std::vector<sock_filter> filter = systemCallFilterStart();
    if (filter.empty()) return false;
    std::vector<long> linkCalls = {SYS_linkat};
#ifdef SYS_link
    linkCalls.push_back(SYS_link);
#endif
    for (const long call : linkCalls) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
        filter.push_back(refuseSystemCall(EPERM));
    }
    if (exclusiveRenamesToo) {
        // The flags are the fifth argument; their low half is where a little-endian machine keeps it.
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(SYS_renameat2), 0, 3));
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 4 * sizeof(uint64_t)));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1));
        filter.push_back(refuseSystemCall(EINVAL));
    }
    filter.push_back(allowSystemCall);
    return setSystemCallFilter(filter);
}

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
    const auto reads = [&](const char* expected) {
        return platform::eventually([&] {
            const auto v = reader.getValue(RegistryRoot::localMachine, "K", "v");
            return expected ? v && text(*v) == expected : !v;
        });
    };
    {
        RegistryStore writer(path);
        ASSERT_TRUE(writer.setValue(RegistryRoot::localMachine, "K", "v", RegistryType::binary, "1", 1));
        EXPECT_TRUE(reads("1"));
        EXPECT_FALSE(reader.getValue(RegistryRoot::localMachine, "K", "missing"));
        ASSERT_TRUE(writer.setValue(RegistryRoot::localMachine, "K", "v", RegistryType::binary, "2", 1));
        EXPECT_TRUE(reads("2"));
        ASSERT_TRUE(writer.deleteValue(RegistryRoot::localMachine, "K", "v"));
        EXPECT_TRUE(reads(nullptr));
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
    // The other store's writes come into each image once its thread has made them.
    for (RegistryStore* store : {&first, &second}) {
        for (int t = 0; t < 4; ++t) {
            EXPECT_TRUE(platform::eventually([&] {
                auto v = store->getValue(RegistryRoot::localMachine, "Concurrent", "v" + std::to_string(t));
                uint32_t last = 0;
                if (v && v->data.size() == sizeof last) std::memcpy(&last, v->data.data(), sizeof last);
                return last == 49u;
            })) << t;
        }
    }
}

// Rounds of openers started together on stores that are not there yet, each round on a
// store of its own named by the prefix: what went wrong, or nothing when every opener found
// its store ready, the one store holds what each wrote, and nothing of the making is left.
std::string openersAtOnceProblems(const platform::TempFolder& folder, const std::string& prefix, int rounds) {
    constexpr int openers = 6;
    std::string problems;
    for (int round = 0; round < rounds; ++round) {
        const std::string fresh = folder.at(prefix + std::to_string(round) + ".db");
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
        RegistryStore after(fresh);
        for (int t = 0; t < openers; ++t) {
            const std::string where = "round " + std::to_string(round) + ", opener " + std::to_string(t);
            if (states[t] != platform::RegistryState::ready)
                problems += where + (states[t] == platform::RegistryState::damaged ? " found it damaged\n"
                                                                                   : " could not open it\n");
            else if (!after.getValue(RegistryRoot::currentUser, "Opened", "by" + std::to_string(t)))
                problems += where + ": what it wrote is not in the store\n";
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        if (name.find(".new.") != std::string::npos) problems += "left beside the stores: " + name + "\n";
    }
    return problems;
}

// A program and a tool started together on a user's first day both find no store: each
// opens either its own new one or the other's, whole, and never takes the other's store,
// still being made, for an emptied file.
TEST_F(RegistryStoreTest, StoresOpenedAtOnceWhereNoneWasAreAllReady) {
    EXPECT_EQ(openersAtOnceProblems(folder, "fresh-", 40), "");
}

// How long a child of these tests may take: some open stores over and over.
constexpr auto registryChildBound = 4 * platform::conditionWait;

// A child forked while a store's thread of this process runs may inherit a lock that thread
// held (SQLite's own, taken around every open and close), which nobody in the child ever
// releases: its stores would wait for it for ever. Children fork once no such thread runs.
bool noStoreThreadRuns() {
    return platform::eventually([] { return !platform::threadNamed("registry"); });
}

// Files may grow to that many bytes in this process; a write past it fails with EFBIG (as a
// full disk fails one with ENOSPC) or, unless ignored, ends the process with SIGXFSZ.
void limitFileSizes(rlim_t bytes, bool ignoreSignal) {
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (ignoreSignal) ::signal(SIGXFSZ, SIG_IGN);
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A store opened for reading alone makes nothing beside the file where no program has it open
// (no journal, no shared memory file, while it is open or after); a store another program has
// open is read with what that program committed, which its journal alone still holds.
TEST_F(RegistryStoreTest, AReadAloneMakesNothingBesideTheStoreAndSeesAWritersCommits) {
    const auto value = [](RegistryStore& store, const char* name) {
        const auto v = store.getValue(RegistryRoot::localMachine, "K", name);
        return v ? text(*v) : std::string("(none)");
    };
    {
        RegistryStore writer(path);
        ASSERT_TRUE(writer.setValue(RegistryRoot::localMachine, "K", "a", RegistryType::binary, "1", 1));
        ASSERT_TRUE(writer.waitForWrites(platform::conditionWait));
    }
    const std::vector<std::string> alone = namesIn(folder.path());
    ASSERT_EQ(alone, std::vector<std::string>{"registry.db"});
    {
        RegistryStore reader(path, platform::RegistryAccess::readOnly);
        ASSERT_EQ(reader.state(), platform::RegistryState::ready);
        EXPECT_EQ(value(reader, "a"), "1");
        EXPECT_EQ(namesIn(folder.path()), alone) << "while it reads";
    }
    EXPECT_EQ(namesIn(folder.path()), alone) << "after it read";

    RegistryStore writer(path);
    ASSERT_TRUE(writer.setValue(RegistryRoot::localMachine, "K", "b", RegistryType::binary, "2", 1));
    ASSERT_TRUE(writer.waitForWrites(platform::conditionWait));
    struct stat journal {};
    ASSERT_EQ(::stat((path + "-wal").c_str(), &journal), 0);
    ASSERT_GT(journal.st_size, 0) << "the commit is in the journal alone";
    RegistryStore reader(path, platform::RegistryAccess::readOnly);
    ASSERT_EQ(reader.state(), platform::RegistryState::ready);
    EXPECT_EQ(value(reader, "a"), "1");
    EXPECT_EQ(value(reader, "b"), "2");
}

// SQLite's default file layer, with a hook on the first file opened whose name begins with a
// prefix: the moment a store's making has its first file beside the store (or at its path).
// Registered as the default while it lives.
class FirstStoreFileHook {
public:
    FirstStoreFileHook(std::string prefix, std::function<void()> hook)
        : m_prefix(std::move(prefix)), m_hook(std::move(hook)), m_real(sqlite3_vfs_find(nullptr)) {
        m_vfs = *m_real;
        m_vfs.zName = "first-store-file-hook";
        m_vfs.xOpen = &FirstStoreFileHook::open;
        s_current = this;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~FirstStoreFileHook() {
        sqlite3_vfs_register(m_real, 1);
        sqlite3_vfs_unregister(&m_vfs);
        s_current = nullptr;
    }
    FirstStoreFileHook(const FirstStoreFileHook&) = delete;
    FirstStoreFileHook& operator=(const FirstStoreFileHook&) = delete;

    bool ran() const { return m_ran.load(); }

private:
    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        FirstStoreFileHook& self = *s_current;
        if (name != nullptr && std::string_view(name).starts_with(self.m_prefix) && !self.m_ran.exchange(true))
            self.m_hook();
        return self.m_real->xOpen(self.m_real, name, file, flags, outFlags);
    }

    static inline FirstStoreFileHook* s_current = nullptr;
    std::string m_prefix;
    std::function<void()> m_hook;
    sqlite3_vfs* m_real;
    sqlite3_vfs m_vfs{};
    std::atomic<bool> m_ran{false};
};

// A script's tool waits for the store as long as its file answers, however slowly: a write
// held behind another program's long transaction (whose lock SQLite tries again and again, each
// try an answer) is waited for past the bound of silence and made; a store whose open never
// returns is said not to answer once that bound passed without an answer, and is waited for
// again once it answers.
TEST_F(RegistryStoreTest, AToolsWaitGoesOnWhileTheFileAnswersAndEndsWhenItDoesNot) {
    constexpr auto silence = std::chrono::milliseconds(1000);
    constexpr auto held = 3 * silence;
    {
        RegistryStore store(path);
        ASSERT_EQ(store.state(), platform::RegistryState::ready);
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const uint64_t failedBefore = RegistryStore::failedWrites();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(store.setValue(RegistryRoot::localMachine, "K", "v", RegistryType::binary, "1", 1));
        // The other program's transaction ends on its own time, as another program's would.
        std::thread otherProgram([other, held] {
            std::this_thread::sleep_for(held);
            sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        });
        const bool written = store.waitForWritesWhileAnswering(silence);
        const auto waited = std::chrono::steady_clock::now() - start;
        otherProgram.join();
        sqlite3_close(other);
        EXPECT_TRUE(written);
        EXPECT_GT(waited, silence) << "the write was not held past the bound: the case was not met";
        EXPECT_EQ(RegistryStore::failedWrites(), failedBefore) << RegistryStore::lastWriteFailure();
    }
    {
        RegistryStore reader(path, platform::RegistryAccess::readOnly);
        const auto v = reader.getValue(RegistryRoot::localMachine, "K", "v");
        ASSERT_TRUE(v);
        EXPECT_EQ(text(*v), "1");
    }

    // The store's first open is held until let go: a share that stopped answering.
    std::promise<void> letGo;
    FirstStoreFileHook silent(path, [answers = letGo.get_future().share()] { answers.wait(); });
    RegistryStore store(path, platform::RegistryAccess::readWrite, std::chrono::milliseconds(0));
    EXPECT_FALSE(store.waitForOpening(silence)) << "a store whose open never returns answers";
    EXPECT_EQ(store.state(), platform::RegistryState::opening);
    letGo.set_value();
    EXPECT_TRUE(store.waitForOpening(platform::conditionWait));
    EXPECT_EQ(store.state(), platform::RegistryState::ready);
}

// A second program opens the store at the moment the first one, finding none, has begun to
// make it and has only a file of it so far: the second never takes the store being made for
// an emptied (damaged) one, and both open the one store, ready.
TEST_F(RegistryStoreTest, AnOpenerThatComesWhileTheStoreIsBeingMadeFindsItReady) {
    platform::RegistryState second = platform::RegistryState::unavailable;
    std::string secondFailure;
    FirstStoreFileHook hook(path, [&] {
        // Another thread, as another program: the first waits in its making meanwhile.
        std::thread([&] {
            RegistryStore store(path);
            second = store.state();
            secondFailure = store.failure();
            const uint32_t v = 2;
            if (second == platform::RegistryState::ready)
                store.setValue(RegistryRoot::currentUser, "Opened", "second", RegistryType::dword, &v, sizeof v);
        }).join();
    });
    RegistryStore first(path);
    ASSERT_TRUE(hook.ran()) << "the first opener made no store";
    EXPECT_EQ(second, platform::RegistryState::ready)
        << (second == platform::RegistryState::damaged ? "the store being made was taken for a damaged one"
                                                       : secondFailure);
    ASSERT_EQ(first.state(), platform::RegistryState::ready) << first.failure();
    EXPECT_TRUE(first.getValue(RegistryRoot::currentUser, "Opened", "second")) << "two stores, not one";
    for (const std::string& name : namesIn(folder.path()))
        EXPECT_EQ(name.find(".new."), std::string::npos) << "left beside the store: " << name;
}

// A first start on a disk too full for a new store: the store is not opened and says why,
// nothing is left at its path or beside it, and the next open with room makes it. The
// making fails at each point of its writing below the six pages of a whole store (the
// schema, two tables, three indexes); with room for those, the store is made whole though
// its opener may lack the room for its journals, and is ready at the next open.
TEST_F(RegistryStoreTest, ANewStoreThatCannotBeWrittenLeavesNothingAndIsMadeWithRoom) {
    constexpr rlim_t kib = 1024;
    const struct {
        rlim_t limit;
        bool makingFails;
    } cases[] = {{0, true},         {1 * kib, true},  {4 * kib, true},     {8 * kib, true},
                 {16 * kib, true},  {20 * kib, true}, {24 * kib, false},   {1024 * kib, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("files of at most " + std::to_string(c.limit) + " bytes");
        ASSERT_TRUE(noStoreThreadRuns());
        const platform::childOutcome first = platform::runInChild([&] {
            limitFileSizes(c.limit, true);
            RegistryStore store(path);
            if (store.state() == platform::RegistryState::ready) return std::string("ready");
            return std::string(store.state() == platform::RegistryState::damaged ? "damaged: " : "unavailable: ") +
                   store.failure();
        }, registryChildBound);
        ASSERT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << first.status;
        if (c.makingFails) {
            EXPECT_EQ(first.said, std::string("unavailable: ") + std::strerror(EFBIG));
            EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{});
        } else if (first.said != "ready") {
            EXPECT_EQ(first.said, std::string("unavailable: ") + std::strerror(EFBIG));
        }
        {
            RegistryStore store(path);
            ASSERT_EQ(store.state(), platform::RegistryState::ready) << store.failure();
            const uint32_t v = 1;
            EXPECT_TRUE(
                store.setValue(RegistryRoot::localMachine, "Settings", "Made", RegistryType::dword, &v, sizeof v));
        }
        EXPECT_TRUE(RegistryStore(path).getValue(RegistryRoot::localMachine, "Settings", "Made"));
        for (const std::string& name : namesIn(folder.path())) std::filesystem::remove(folder.at(name));
    }
}

// Makes this process's file systems refuse writing with the system's error, as a full disk
// (ENOSPC) or a read-only file system (EROFS) does: every write to a descriptor from firstFd
// on (the files opened since firstFd was the lowest free one; the child's answer and the
// standard error stay writable), and with opens too every open for writing or creating and
// every question whether a file may be written. A filter of its system calls gives the
// error. False where no filter can be set.
bool refuseWriting(int firstFd, uint32_t errorNumber, bool opensToo) {
    std::vector<sock_filter> filter = systemCallFilterStart();
    if (filter.empty()) return false;
    const sock_filter allow = allowSystemCall;
    const sock_filter refuse = refuseSystemCall(errorNumber);
    std::vector<long> writeCalls = {SYS_write, SYS_pwrite64, SYS_writev, SYS_pwritev, SYS_ftruncate, SYS_fallocate};
    std::vector<long> openCalls, accessCalls;
    if (opensToo) {
        openCalls.push_back(SYS_openat);
        accessCalls = {SYS_faccessat, SYS_faccessat2};
    }
    // The calls' tests jump to the checks of their arguments after them: the allow that
    // ends the tests (one), the descriptor's check (four), the open's (four), the question's.
    const size_t calls = writeCalls.size() + openCalls.size() + accessCalls.size();
    const size_t fdCheck = filter.size() + calls + 1, openCheck = fdCheck + 4, accessCheck = openCheck + 4;
    for (const long call : writeCalls)
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call),
                                  static_cast<uint8_t>(fdCheck - filter.size() - 1), 0));
    for (const long call : openCalls)
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call),
                                  static_cast<uint8_t>(openCheck - filter.size() - 1), 0));
    for (const long call : accessCalls)
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call),
                                  static_cast<uint8_t>(accessCheck - filter.size() - 1), 0));
    filter.push_back(allow);
    // The descriptor is the first argument, the flags of openat the third; their low half is
    // where a little-endian machine keeps them.
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(firstFd), 0, 1));
    filter.push_back(refuse);
    filter.push_back(allow);
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(uint64_t)));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_WRONLY | O_RDWR | O_CREAT | O_TRUNC, 0, 1));
    filter.push_back(refuse);
    filter.push_back(allow);
    // The mode of faccessat and faccessat2 is their third argument too.
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(uint64_t)));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, W_OK, 0, 1));
    filter.push_back(refuse);
    filter.push_back(allow);
    return setSystemCallFilter(filter);
}

// The descriptor from which on what is opened from now lies: every free one below the
// highest open one is taken (by /dev/null), so that nothing opened later lands among those
// open now.
int descriptorsFromNowOn() {
    constexpr int highestLooked = 1024;
    int highest = -1;
    for (int fd = 0; fd < highestLooked; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    for (int fd = 0; fd < highest; ++fd)
        if (::fcntl(fd, F_GETFD) == -1) ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return highest + 1;
}

// A store whose writes fail says why, in the system's words, to the thread that wrote, and
// counts the failure; the value stored before stays. A full disk (its writes refused with
// ENOSPC), a file size limit (EFBIG, which root is held to as well), a read-only file system
// (opens for writing refused with EROFS: SQLite then opens the store for reading alone and
// cannot make its shared memory file, whose error it names instead), and a damaged store.
TEST_F(RegistryStoreTest, AWriteThatFailsSaysTheSystemsReason) {
    {
        RegistryStore store(path);
        ASSERT_TRUE(store.setValue(RegistryRoot::localMachine, "Settings", "LogFile", RegistryType::string, "old", 4));
    }
    enum class refusal { fullDisk, sizeLimit, readOnlyFileSystem };
    const struct {
        const char* what;
        refusal how;
        std::string reason;
    } cases[] = {{"a full disk", refusal::fullDisk, std::strerror(ENOSPC)},
                 {"a file size limit", refusal::sizeLimit, std::strerror(EFBIG)},
                 {"a read-only file system", refusal::readOnlyFileSystem, std::strerror(EROFS)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(noStoreThreadRuns());
        const platform::childOutcome outcome = platform::runInChild([&] {
            const int firstFd = descriptorsFromNowOn();
            if (c.how == refusal::readOnlyFileSystem && !refuseWriting(firstFd, EROFS, true)) return std::string("no filter");
            RegistryStore store(path);
            const std::string opened =
                store.state() == platform::RegistryState::ready ? "ready" : "unavailable: " + store.failure();
            if (c.how == refusal::fullDisk && !refuseWriting(firstFd, ENOSPC, false)) return std::string("no filter");
            if (c.how == refusal::sizeLimit) limitFileSizes(0, true);
            const uint64_t before = RegistryStore::failedWrites();
            const bool taken =
                store.setValue(RegistryRoot::localMachine, "Settings", "LogFile", RegistryType::string, "new", 4);
            // The failure comes from the store's thread, to the thread that wrote.
            if (!store.waitForWrites(platform::conditionWait)) return std::string("the write did not end");
            const auto read = store.getValue(RegistryRoot::localMachine, "Settings", "LogFile");
            return opened + "; " + (taken ? "taken" : "refused") + ", " + RegistryStore::lastWriteFailure() + "; " +
                   std::to_string(RegistryStore::failedWrites() - before) + "; reads " + (read ? text(*read) : "nothing");
        }, registryChildBound);
        ASSERT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << outcome.status;
        // A store that opened takes the write into its image; once its thread has met the
        // failure, the image reads what the file kept.
        const std::string said = c.how == refusal::readOnlyFileSystem
                                     ? "unavailable: " + c.reason + "; refused, " + c.reason + "; 1; reads nothing"
                                     : "ready; taken, " + c.reason + "; 1; reads " + std::string("old", 4);
        EXPECT_EQ(outcome.said, said);
        RegistryStore store(path);
        const auto kept = store.getValue(RegistryRoot::localMachine, "Settings", "LogFile");
        ASSERT_TRUE(kept);
        EXPECT_EQ(text(*kept), std::string("old", 4));
    }
    putBytes(path, std::string(4096, 'x'));
    for (const char* companion : {"-wal", "-shm"}) std::filesystem::remove(path + companion);
    RegistryStore damaged(path);
    const uint32_t v = 1;
    EXPECT_FALSE(damaged.setValue(RegistryRoot::localMachine, "Settings", "Made", RegistryType::dword, &v, sizeof v));
    EXPECT_EQ(RegistryStore::lastWriteFailure(), "the store is damaged and is left as it is");
}

// Where hard links are refused (FAT), and where an exclusive rename is refused too (some
// network and user-space file systems), a new store still comes to its path whole: openers
// at once all find it ready. The refusals are the system's own errors for such file
// systems, given to the child's calls by a filter.
TEST_F(RegistryStoreTest, WhereFileSystemsRefuseLinksOpenersAtOnceFindANewStoreReady) {
    const struct {
        const char* what;
        bool exclusiveRenamesToo;
    } cases[] = {{"no hard links", false}, {"no hard links nor exclusive renames", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(noStoreThreadRuns());
        const platform::childOutcome outcome = platform::runInChild([&] {
            if (!refuseLinks(c.exclusiveRenamesToo)) return std::string("no filter");
            return openersAtOnceProblems(folder, std::string(c.exclusiveRenamesToo ? "locked-" : "renamed-"), 40);
        }, registryChildBound);
        if (outcome.said == "no filter") GTEST_SKIP() << "this system filters no system calls";
        EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << outcome.status;
        EXPECT_EQ(outcome.said, "");
    }
}

// A making that crashed leaves its file beside the store; the next making removes it, but
// never the file of a maker still at work (it holds its lock), with its journal, nor a file
// that only looks alike.
TEST_F(RegistryStoreTest, WhatACrashedMakingLeftIsRemovedByTheNextButNotALiveMakersFile) {
    constexpr rlim_t crashAt = 8192;
    ASSERT_TRUE(noStoreThreadRuns());
    const platform::childOutcome crashed = platform::runInChild([&] {
        limitFileSizes(crashAt, false);
        RegistryStore store(path);
        return std::string("not crashed");
    }, registryChildBound);
    ASSERT_TRUE(WIFSIGNALED(crashed.status) && WTERMSIG(crashed.status) == SIGXFSZ) << crashed.status << crashed.said;
    std::vector<std::string> left = namesIn(folder.path());
    ASSERT_FALSE(left.empty());
    for (const std::string& name : left) ASSERT_EQ(name.rfind("registry.db.new.", 0), 0u) << name;

    // So does a journal whose file is gone: its making has ended.
    putBytes(path + ".new.Gone01-wal", "x");
    const std::string live = path + ".new.Live01";
    const std::vector<std::string> kept = {"registry.db.new.Live01", "registry.db.new.Live01-journal",
                                           "registry.db.new.backup1", "registry.db.newer"};
    for (const std::string& name : kept) putBytes(folder.at(name), "x");
    const int liveFd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(::flock(liveFd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(RegistryStore(path).state(), platform::RegistryState::ready);
    ::close(liveFd);
    std::vector<std::string> expected = kept;
    expected.push_back("registry.db");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder.path()), expected);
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
        ASSERT_TRUE(store.waitForWrites(platform::conditionWait));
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
        ASSERT_TRUE(store.waitForWrites(platform::conditionWait));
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

// A store's file on a share that stops answering

uint32_t dwordOf(const std::optional<platform::RegistryValue>& v) {
    uint32_t out = 0;
    if (v && v->data.size() == sizeof out) std::memcpy(&out, v->data.data(), sizeof out);
    return v ? out : UINT32_MAX;
}

bool setDword(RegistryStore& store, std::string_view key, std::string_view name, uint32_t value) {
    return store.setValue(RegistryRoot::localMachine, key, name, RegistryType::dword, &value, sizeof value);
}

// Opens the gate whatever the test's end: a thread of the test's stores may wait at it.
struct gateRelease {
    ~gateRelease() { platform::StoreGate::installed().release(); }
};

// A file that stops answering while the store is open holds no caller: writes and reads made
// meanwhile return, and answer from the store's image; the writes still waiting are named;
// once the file answers it gets them all, in their order.
TEST_F(RegistryStoreTest, AFileThatStopsAnsweringHoldsNoCallerAndGetsTheWritesInOrder) {
    platform::StoreGate& gate = platform::StoreGate::installed();
    const gateRelease opened;
    RegistryStore store(path);
    ASSERT_EQ(store.state(), platform::RegistryState::ready);
    ASSERT_TRUE(setDword(store, "K", "Before", 1));
    ASSERT_TRUE(store.waitForWrites(platform::conditionWait));
    gate.hold(path);
    std::atomic<bool> returned{false};
    std::vector<std::string> read;
    std::thread caller([&] {
        setDword(store, "K", "A", 1);
        store.deleteValue(RegistryRoot::localMachine, "K", "A");
        setDword(store, "K", "A", 2);
        setDword(store, "K", "B", 3);
        store.createKey(RegistryRoot::localMachine, "K\\Gone");
        store.deleteKey(RegistryRoot::localMachine, "K\\Gone");
        store.createKey(RegistryRoot::localMachine, "k\\Kept");
        read = store.subKeys(RegistryRoot::localMachine, "K");
        read.push_back(std::to_string(dwordOf(store.getValue(RegistryRoot::localMachine, "k", "a"))));
        returned = true;
    });
    const bool answered = platform::eventually([&] { return returned.load(); });
    EXPECT_TRUE(answered) << "a caller waited on the file";
    if (answered) {
        EXPECT_EQ(read, (std::vector<std::string>{"Kept", "2"}));
        // The store's thread waits in the file, and says what it has not written.
        EXPECT_TRUE(platform::eventually([&] { return gate.waiting() > 0; }));
        EXPECT_FALSE(store.waitForWrites(std::chrono::milliseconds(0)));
        const std::string why = ": its file did not answer";
        EXPECT_EQ(store.unkeptWrites(),
                  (std::vector<std::string>{"machine K\\A" + why, "machine K\\A" + why, "machine K\\A" + why,
                                            "machine K\\B" + why, "machine K\\Gone" + why, "machine K\\Gone" + why,
                                            "machine k\\Kept" + why}));
    }
    gate.release();
    caller.join();
    ASSERT_TRUE(store.waitForWrites(platform::conditionWait));
    EXPECT_TRUE(store.unkeptWrites().empty());
    RegistryStore later(path);
    EXPECT_EQ(dwordOf(later.getValue(RegistryRoot::localMachine, "K", "A")), 2u);
    EXPECT_EQ(dwordOf(later.getValue(RegistryRoot::localMachine, "K", "B")), 3u);
    EXPECT_EQ(later.subKeys(RegistryRoot::localMachine, "K"), std::vector<std::string>{"Kept"});
    std::vector<std::string> order;
    for (uint32_t i = 0; auto v = later.enumValue(RegistryRoot::localMachine, "K", i); ++i) order.push_back(v->name);
    EXPECT_EQ(order, (std::vector<std::string>{"Before", "A", "B"}));
}

// A file that does not answer the open leaves the opener after its wait: the store reads
// what this run wrote and holds the writes; once the file answers, the store reads what the
// file held and writes what it held, over what the file had.
TEST_F(RegistryStoreTest, AStoreWhoseOpenDoesNotAnswerGoesOnAndWritesOnceItAnswers) {
    {
        RegistryStore earlier(path);
        ASSERT_TRUE(setDword(earlier, "K", "Old", 1));
        ASSERT_TRUE(setDword(earlier, "K", "Changed", 1));
    }
    platform::StoreGate& gate = platform::StoreGate::installed();
    const gateRelease opened;
    gate.hold(path);
    std::unique_ptr<RegistryStore> store;
    std::thread opener([&] { store = std::make_unique<RegistryStore>(path, platform::RegistryAccess::readWrite,
                                                                     std::chrono::milliseconds(1)); });
    std::atomic<bool> joined{false};
    std::thread watch([&] {
        opener.join();
        joined = true;
    });
    const bool answered = platform::eventually([&] { return joined.load(); });
    EXPECT_TRUE(answered) << "the opener waited on the file";
    if (answered) {
        EXPECT_EQ(store->state(), platform::RegistryState::opening);
        EXPECT_FALSE(store->getValue(RegistryRoot::localMachine, "K", "Old"));
        EXPECT_TRUE(setDword(*store, "K", "Changed", 2));
        EXPECT_TRUE(setDword(*store, "K", "New", 3));
        EXPECT_EQ(dwordOf(store->getValue(RegistryRoot::localMachine, "K", "New")), 3u);
        EXPECT_EQ(store->unkeptWrites().size(), 2u);
    }
    gate.release();
    watch.join();
    ASSERT_TRUE(store->waitForWrites(platform::conditionWait));
    EXPECT_EQ(store->state(), platform::RegistryState::ready);
    RegistryStore again(path);
    for (RegistryStore* s : {store.get(), &again}) {
        EXPECT_EQ(dwordOf(s->getValue(RegistryRoot::localMachine, "K", "Old")), 1u);
        EXPECT_EQ(dwordOf(s->getValue(RegistryRoot::localMachine, "K", "Changed")), 2u);
        EXPECT_EQ(dwordOf(s->getValue(RegistryRoot::localMachine, "K", "New")), 3u);
    }
}

// The close of a store whose file does not answer waits for it a bound only: it returns, the
// writes it leaves were named, and its thread is left with what it uses (and still writes
// them should the file answer).
TEST_F(RegistryStoreTest, ACloseLeavesTheWritesOfAFileThatDoesNotAnswer) {
    platform::StoreGate& gate = platform::StoreGate::installed();
    const gateRelease opened;
    auto store = std::make_unique<RegistryStore>(path);
    ASSERT_EQ(store->state(), platform::RegistryState::ready);
    gate.hold(path);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        setDword(*store, "Settings", "PosX", 10);
        written = true;
    });
    const bool answered = platform::eventually([&] { return written.load(); });
    if (!answered) gate.release();
    writer.join();
    ASSERT_TRUE(answered) << "the write waited on the file";
    ASSERT_TRUE(platform::eventually([&] { return gate.waiting() > 0; }));
    EXPECT_EQ(store->unkeptWrites(), std::vector<std::string>{"machine Settings\\PosX: its file did not answer"});
    const size_t leftBefore = RegistryStore::writersLeft();
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        store.reset();
        closed = true;
    });
    EXPECT_TRUE(platform::eventually([&] { return closed.load(); })) << "the close waited on the file";
    EXPECT_EQ(RegistryStore::writersLeft(), leftBefore + 1);
    gate.release();
    closer.join();
    EXPECT_TRUE(platform::eventually([&] {
        RegistryStore later(path);
        return dwordOf(later.getValue(RegistryRoot::localMachine, "Settings", "PosX")) == 10u;
    }));
}

// A store opened for reading reads where nothing can be written: on a read-only file system
// (every open for writing refused) and on a full disk (every write refused), where the
// store's shared memory file cannot be made or grown. A store opened for writing is
// unavailable there.
TEST_F(RegistryStoreTest, AStoreOpenedForReadingReadsWhereNothingCanBeWritten) {
    {
        RegistryStore store(path);
        ASSERT_TRUE(store.setValue(RegistryRoot::localMachine, "Settings", "LogFile", RegistryType::string, "kept", 5));
    }
    const struct {
        const char* what;
        uint32_t error;
        bool opensToo;
    } cases[] = {{"a read-only file system", EROFS, true}, {"a full disk", ENOSPC, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(noStoreThreadRuns());
        const platform::childOutcome outcome = platform::runInChild([&] {
            if (!refuseWriting(descriptorsFromNowOn(), c.error, c.opensToo)) return std::string("no filter");
            std::string said;
            for (const auto access : {platform::RegistryAccess::readOnly, platform::RegistryAccess::readWrite}) {
                // The open is waited for as long as a test waits for what it looks for: on a
                // crowded machine the store's own bound may pass before its thread has run.
                RegistryStore store(path, access, platform::conditionWait);
                const auto v = store.getValue(RegistryRoot::localMachine, "Settings", "LogFile");
                said += (store.state() == platform::RegistryState::ready ? "ready " : "not ready ") +
                        (v ? text(*v) : std::string("nothing")) + "; ";
            }
            return said;
        }, registryChildBound);
        ASSERT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << outcome.status;
        EXPECT_EQ(outcome.said, std::string("ready kept") + '\0' + "; not ready nothing; ");
        // The file is as it was.
        RegistryStore store(path);
        EXPECT_EQ(text(*store.getValue(RegistryRoot::localMachine, "Settings", "LogFile")), std::string("kept", 5));
    }
}

}  // namespace
