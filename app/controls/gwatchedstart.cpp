#include "app/controls/gwatchedstart.h"

#include <QObject>
#include <QSocketNotifier>
#include <unistd.h>

#include <memory>
#include <utility>

#include "app/controls/gfilesystemaway.h"
#include "app/controls/guitext.h"
#include "platform/file.h"
#include "platform/process.h"
#include "resources/stringids.h"

namespace {

// The exit statuses the opener documents (0 is success).
enum class openerStatus : int { badCommandLine = 1, fileMissing = 2, noProgram = 3, programFailed = 4 };

// The report of one watched program: read once it is readable, closed with its watch.
class endWatch : public QObject {
public:
    endWatch(int end, QObject* context, std::function<void(int)> told)
        : QObject(context), m_end(end), m_notifier(end, QSocketNotifier::Read, this), m_ended(std::move(told)) {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { ended(); });
    }
    ~endWatch() override {
        if (m_end >= 0) close(m_end);
    }

private:
    void ended() {
        m_notifier.setEnabled(false);
        const int status = platform::readProcessEnd(m_end);
        m_end = -1;
        // The watch goes whatever the telling does (it may run a modal box).
        const std::function<void(int)> told = std::move(m_ended);
        deleteLater();
        if (told) told(status);
    }

    int m_end;
    QSocketNotifier m_notifier;
    std::function<void(int)> m_ended;
};

}  // namespace

namespace {

// One start away from the GUI thread: lives, a child of its context, until its answer has
// been told, or goes with the context (a start that answers later then finds nobody to tell).
class awayStart : public QObject {
public:
    awayStart(QObject* context, gwatchedStart told) : QObject(context), told(std::move(told)) {}
    gawayAsker asker;
    gwatchedStart told;
};

// What the start found: the end report (closed with it when nobody takes it), or why not.
struct startFound {
    int end = -1;
    int error = 0;

    startFound() = default;
    startFound(const startFound&) = delete;
    startFound& operator=(const startFound&) = delete;
    ~startFound() {
        if (end >= 0) ::close(end);
    }
};

// The GUI thread: tells what the start found.
void tellStart(awayStart& start, startFound& found) {
    // The start goes whatever the telling does (it may run modal boxes, and start again).
    gwatchedStart told = std::move(start.told);
    QObject* const context = start.parent();
    start.deleteLater();
    if (found.end < 0) {
        if (told.notStarted) told.notStarted(found.error);
        return;
    }
    if (told.started) told.started();
    gwatchStarted(std::exchange(found.end, -1), context, [failed = std::move(told.failed)](int status) {
        if (status > 0 && failed) failed(status);
    });
}

}  // namespace

bool gstartWatched(const std::vector<std::string>& arguments, QObject* context, gwatchedStart told,
                   std::chrono::milliseconds limit) {
    auto* start = new awayStart(context, std::move(told));
    auto answer = std::make_shared<gawaitedAnswer>();
    // The questions are counted by what they wait on: the program's folder when it is named
    // by a path, else the name that every folder of PATH is asked for.
    const std::string program = arguments.empty() ? std::string() : arguments.front();
    const std::string about =
        program.find('/') == std::string::npos ? program : platform::folderOf(platform::namedAbsolutePath(program));
    const bool asked = start->asker.ask(about, [arguments, start, answer](const gawayAsker::poster& post) {
        auto found = std::make_shared<startFound>();
        found->end = platform::startWatchedProcess(arguments, &found->error);
        answer->answered();
        // Delivered only while the start (its asker's owner) lives.
        post([found, start] { tellStart(*start, *found); });
    });
    if (!asked) {
        delete start;
        return false;
    }
    // The box this leads to holds nothing: the answer is told whenever it comes.
    if (start->told.notAnswered) answer->bound(start, limit, start->told.notAnswered);
    return true;
}

void gwatchStarted(int end, QObject* context, std::function<void(int status)> ended) {
    new endWatch(end, context, std::move(ended));
}

gstr gopenerStatusMeaning(int status) {
    switch (static_cast<openerStatus>(status)) {
    case openerStatus::badCommandLine: return gui::tableText(stringOpenerBadCommandLine);
    case openerStatus::fileMissing: return gui::tableText(stringOpenerFileMissing);
    case openerStatus::noProgram: return gui::tableText(stringOpenerNoProgram);
    case openerStatus::programFailed: return gui::tableText(stringOpenerProgramFailed);
    }
    return gstr();
}
