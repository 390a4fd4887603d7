#include "app/controls/gfilesystemaway.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/thread.h"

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
    std::condition_variable ended;
    int running = 0;
    // How many run about each folder; a folder none runs about is not kept.
    std::map<std::string, int> runningAbout;
};

awayQuestions& questionsAway() {
    static auto* const questions = new awayQuestions;
    return *questions;
}

}  // namespace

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
        all.ended.notify_all();
    };
    auto body = [box = m_inbox, question = std::move(question), ended] {
        const poster post = [&box](delivery what) {
            std::lock_guard<std::mutex> hold(box->mutex);
            if (box->receiver == nullptr) return false;
            QMetaObject::invokeMethod(box->receiver, std::move(what), Qt::QueuedConnection);
            return true;
        };
        question(post);
        ended();
    };
    // Nobody joins it: a file system that never answers keeps it, and the end does not wait
    // for it beyond its bound (waitUntilNoneRuns).
    if (platform::startThread("file question", platform::ThreadPriority::normal, std::move(body))) return true;
    ended();
    return false;
}

int gawayAsker::running() {
    awayQuestions& questions = questionsAway();
    std::lock_guard<std::mutex> hold(questions.mutex);
    return questions.running;
}

bool gawayAsker::waitUntilNoneRuns(std::chrono::milliseconds limit) {
    awayQuestions& questions = questionsAway();
    std::unique_lock<std::mutex> hold(questions.mutex);
    return questions.ended.wait_for(hold, limit, [&questions] { return questions.running == 0; });
}
