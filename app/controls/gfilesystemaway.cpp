#include "app/controls/gfilesystemaway.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/awaycall.h"

namespace {

// The system's file system, as the boxes ask it.
class systemFileSystem final : public gboxFileSystem {
public:
    gfolderListing list(const std::string& folder) const override {
        gfolderListing listing;
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            listing.error = errno;
            return listing;
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                listing.error = errno;
                break;
            }
            const std::string name(entry->d_name);
            if (name == "." || name == "..") continue;
            // The folder's own record of each name: a mount point shows as the folder it is
            // mounted on, so listing never asks the file system mounted there.
            gentryKind kind = gentryKind::unknown;
            switch (entry->d_type) {
            case DT_DIR: kind = gentryKind::folder; break;
            case DT_REG:
            case DT_FIFO:
            case DT_CHR:
            case DT_BLK:
            case DT_SOCK: kind = gentryKind::file; break;
            default: break;  // a link, or a file system that does not say
            }
            listing.entries.push_back({name, kind});
        }
        ::closedir(dir);
        return listing;
    }

    gpathLook look(const std::string& path) const override {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return {S_ISDIR(st.st_mode) ? gpathLook::kind::folder : gpathLook::kind::file, 0};
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return {gpathLook::kind::missing, error};
        return {gpathLook::kind::failed, error};
    }

    bool canWrite(const std::string& path, bool exists) const override {
        // Without waiting: a pipe nobody reads would hold an open for writing.
        int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC;
        if (!exists) flags |= O_CREAT | O_EXCL;
        const int fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0) return exists || errno != EEXIST ? false : canWrite(path, true);
        ::close(fd);
        if (!exists) ::unlink(path.c_str());
        return true;
    }
};

// What the askers of the whole program share: how many questions run. Never freed: a
// question left running may still count itself out while the program ends.
struct awayQuestions {
    std::mutex mutex;
    int running = 0;
    // How many run about each folder; a folder none runs about is not kept.
    std::map<std::string, int> runningAbout;
};

awayQuestions& questionsAway() {
    static auto* const questions = new awayQuestions;
    return *questions;
}

// A look at a path that is still out, and who takes its answer: the listing that asked, and
// every listing of the same folder since, which asked no look of its own.
struct outLook {
    std::vector<std::function<void(gentryKind)>> takers;
    bool left = false;  // its caller went on without it
};

// The looks out in the whole program, by path, and how many of them were left, by folder.
// Never freed: a look left may still end while the program ends.
struct looksOut {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<outLook>> byPath;
    std::map<std::string, int> leftIn;
};

looksOut& outLooks() {
    static auto* const looks = new looksOut;
    return *looks;
}

std::string joinedPath(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

void glookAtNames(const std::shared_ptr<const gboxFileSystem>& fs, const std::string& folder,
                  const std::vector<std::string>& names, std::chrono::milliseconds patience,
                  const std::function<bool()>& wanted, const std::function<void(const std::string&, gentryKind)>& answer) {
    platform::AwayCaller caller("file look");
    looksOut& out = outLooks();
    for (const std::string& name : names) {
        if (!wanted()) return;
        const std::string path = joinedPath(folder, name);
        std::function<void(gentryKind)> taker = [answer, name](gentryKind kind) { answer(name, kind); };
        auto look = std::make_shared<outLook>();
        {
            std::lock_guard<std::mutex> hold(out.mutex);
            const auto found = out.byPath.find(path);
            if (found != out.byPath.end()) {
                found->second->takers.push_back(std::move(taker));
                continue;
            }
            const auto leftHere = out.leftIn.find(folder);
            // As many looks as a folder's questions are left in it at the most: its names past
            // them stay unknown.
            if (leftHere != out.leftIn.end() && leftHere->second >= gawayAsker::questionsPerFolder) continue;
            look->takers.push_back(std::move(taker));
            out.byPath.emplace(path, look);
        }
        const auto outcome = caller.call(
            [fs, path, folder, look, &out] {
                const gpathLook seen = fs->look(path);
                const gentryKind kind = seen.what == gpathLook::kind::folder ? gentryKind::folder : gentryKind::file;
                std::vector<std::function<void(gentryKind)>> takers;
                {
                    std::lock_guard<std::mutex> hold(out.mutex);
                    out.byPath.erase(path);
                    if (look->left && --out.leftIn[folder] == 0) out.leftIn.erase(folder);
                    takers.swap(look->takers);
                }
                for (const auto& take : takers) take(kind);
            },
            patience);
        if (outcome == platform::AwayCaller::outcome::ended) continue;
        std::lock_guard<std::mutex> hold(out.mutex);
        const auto found = out.byPath.find(path);
        const bool stillOut = found != out.byPath.end() && found->second == look;
        if (outcome == platform::AwayCaller::outcome::notStarted) {
            if (stillOut) out.byPath.erase(found);
            return;
        }
        // Left: it holds its own thread and answers whoever waits for it then.
        if (stillOut) {
            look->left = true;
            ++out.leftIn[folder];
        }
    }
}

std::shared_ptr<const gboxFileSystem> gsystemBoxFileSystem() {
    static const auto system = std::make_shared<const systemFileSystem>();
    return system;
}

// What an asker shares with its questions' threads: they own it as much as the asker does,
// so a thread left in a file system frees nothing under anyone.
struct gawayAsker::inbox {
    std::mutex mutex;
    // The receiver while the asker lives; told under the mutex, so that it never goes
    // while a delivery is being posted to it.
    QObject* receiver = nullptr;
};

gawayAsker::gawayAsker() : m_inbox(std::make_shared<inbox>()), m_receiver(std::make_unique<QObject>()) {
    m_inbox->receiver = m_receiver.get();
}

gawayAsker::~gawayAsker() {
    std::lock_guard<std::mutex> hold(m_inbox->mutex);
    m_inbox->receiver = nullptr;
    // The receiver goes next (with whatever was posted to it and not yet run).
}

bool gawayAsker::ask(const std::string& folder, std::function<void(const poster&)> question) {
    awayQuestions& questions = questionsAway();
    {
        std::lock_guard<std::mutex> hold(questions.mutex);
        if (questions.running >= questionLimit) return false;
        int& about = questions.runningAbout[folder];
        if (about >= questionsPerFolder) return false;
        ++about;
        ++questions.running;
    }
    const auto ended = [folder] {
        awayQuestions& all = questionsAway();
        std::lock_guard<std::mutex> hold(all.mutex);
        --all.running;
        const auto about = all.runningAbout.find(folder);
        if (about != all.runningAbout.end() && --about->second == 0) all.runningAbout.erase(about);
    };
    auto body = [box = m_inbox, question = std::move(question), ended] {
        // The poster holds the inbox: a copy kept by work that outlives the question (a look
        // left in a file system) still finds out whether anyone receives.
        const poster post = [box](delivery what) {
            std::lock_guard<std::mutex> hold(box->mutex);
            if (box->receiver == nullptr) return false;
            QMetaObject::invokeMethod(box->receiver, std::move(what), Qt::QueuedConnection);
            return true;
        };
        question(post);
        ended();
    };
    // Nobody joins it: a file system that never answers keeps it, and the end waits for it
    // only a bound (waitUntilNoneRuns).
    if (platform::AwayCall::start("file question", std::move(body))) return true;
    ended();
    return false;
}

int gawayAsker::running() {
    awayQuestions& questions = questionsAway();
    std::lock_guard<std::mutex> hold(questions.mutex);
    return questions.running;
}

bool gawayAsker::waitUntilNoneRuns(std::chrono::milliseconds limit) {
    // Every question runs as an away call, and so does every look left in a file system.
    return platform::waitUntilNoAwayCallRuns(limit);
}
