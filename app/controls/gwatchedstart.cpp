#include "app/controls/gwatchedstart.h"

#include <QObject>
#include <QSocketNotifier>
#include <unistd.h>

#include "app/controls/guitext.h"
#include "platform/process.h"
#include "resources/stringids.h"

namespace {

// The exit statuses the opener documents (0 is success).
enum class openerStatus : int { badCommandLine = 1, fileMissing = 2, noProgram = 3, programFailed = 4 };

// The report of one watched program: read once it is readable, closed with its watch.
class endWatch : public QObject {
public:
    endWatch(int end, QObject* context, std::function<void(int)> failed)
        : QObject(context), m_end(end), m_notifier(end, QSocketNotifier::Read, this), m_failed(std::move(failed)) {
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
        const std::function<void(int)> failed = std::move(m_failed);
        deleteLater();
        if (status > 0) failed(status);
    }

    int m_end;
    QSocketNotifier m_notifier;
    std::function<void(int)> m_failed;
};

}  // namespace

bool gstartWatched(const std::vector<std::string>& arguments, QObject* context,
                   std::function<void(int status)> failed, int* startError) {
    const int end = platform::startWatchedProcess(arguments, startError);
    if (end < 0) return false;
    gwatchStarted(end, context, std::move(failed));
    return true;
}

void gwatchStarted(int end, QObject* context, std::function<void(int status)> failed) {
    new endWatch(end, context, std::move(failed));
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
