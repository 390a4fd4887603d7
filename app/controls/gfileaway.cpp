#include "app/controls/gfileaway.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPrinter>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include "app/controls/guitext.h"
#include "foundation/gnamedtext.h"
#include "foundation/guiservices.h"
#include "platform/file.h"
#include "resources/stringids.h"

namespace {

// The most one write is given: what its length can say, whole gigabytes.
constexpr size_t largestWrite = size_t{1} << 30;

// Paints the pages into a file that lives in memory only, named to the printer by its
// descriptor's path, and takes its bytes back. False when no such file could be made or the
// printer made nothing.
bool paintIntoMemory(QPrinter& printer, const std::function<void(QPrinter&)>& paint, std::string& bytes) {
    const int pages = ::memfd_create("halvrun-print", MFD_CLOEXEC);
    if (pages < 0) return false;
    printer.setOutputFileName(QStringLiteral("/proc/self/fd/%1").arg(pages));
    // The name has no ".pdf" to tell the format by.
    printer.setOutputFormat(QPrinter::PdfFormat);
    paint(printer);
    struct stat made {};
    bool whole = ::fstat(pages, &made) == 0 && made.st_size > 0;
    if (whole) bytes.resize(static_cast<size_t>(made.st_size));
    for (size_t at = 0; whole && at < bytes.size();) {
        const ssize_t got = ::pread(pages, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) whole = false;
        else at += static_cast<size_t>(got);
    }
    ::close(pages);
    return whole;
}

}  // namespace

void gawaitedAnswer::bound(QObject* context, std::chrono::milliseconds limit, std::function<void()> late) {
    QTimer::singleShot(limit, context, [answer = shared_from_this(), late = std::move(late)] {
        if (!answer->m_answered.exchange(true)) late();
    });
}

bool gfileAway::start(const gfileName& file, uint32_t notAnswered, std::function<void(const gawayAsker::poster&)> work,
                      const std::shared_ptr<gawaitedAnswer>& answer) {
    if (!m_asker.ask(platform::folderOf(std::string(file.path.view())), std::move(work))) {
        guiMessageBox(gnamedText::format(stringFileWorkTooManyWaiting, {gsystemName(file.path)}),
                      gmbOk | gmbIconExclamation);
        return false;
    }
    answer->bound(&m_timers, limit, [path = std::string(file.path.view()), notAnswered] {
        gstr tail;
        tail.loadString(notAnswered);
        guiMessageBox(gnamedText::format(stringFileWorkNotAnswering, {gsystemName(gstr(path.data(), static_cast<int32_t>(path.size()))), tail}),
                      gmbOk | gmbIconExclamation);
    });
    return true;
}

bool gfileAway::write(const gfileName& file, std::string bytes, uint32_t notAnswered, std::function<void(bool)> done) {
    auto answer = std::make_shared<gawaitedAnswer>();
    auto work = [file, bytes = std::move(bytes), answer, done = std::move(done)](const gawayAsker::poster& post) {
        gfile out;
        // The file answers once it is written and closed, or once its open failed: an open
        // that failed is tried again with the user's Retry, who is told why.
        bool opened = out.openRetry(file, gfile::openMode::write, gfile::content::binary, gfile::onFailure::giveUp) == 1;
        if (!opened) {
            answer->answered();
            opened = out.openRetry(file, gfile::openMode::write, gfile::content::binary, gfile::onFailure::askUser) == 1;
        }
        bool written = false;
        if (opened) {
            // In pieces a write's length can say; a piece the file did not take whole ends it.
            written = true;
            for (size_t at = 0; written && at < bytes.size();) {
                const unsigned piece = static_cast<unsigned>(std::min<size_t>(bytes.size() - at, largestWrite));
                written = out.write(bytes.data() + at, piece) == piece;
                at += piece;
            }
            // A share may refuse at the close what its writes took: then nothing was kept.
            written = out.close() && written;
        }
        answer->answered();
        post([done, written] { done(written); });
    };
    return start(file, notAnswered, std::move(work), answer);
}

bool gfileAway::read(const gfileName& file, uint64_t limit, uint32_t notAnswered,
                     std::function<void(const gwholeRead&, gfileBytes&)> done) {
    auto answer = std::make_shared<gawaitedAnswer>();
    auto work = [path = std::string(file.path.view()), limit, answer, done = std::move(done)](const gawayAsker::poster& post) {
        auto bytes = std::make_shared<gfileBytes>();
        const gwholeRead why = gfile::readWhole(path, limit, *bytes);
        answer->answered();
        post([done, why, bytes] { done(why, *bytes); });
    };
    return start(file, notAnswered, std::move(work), answer);
}

bool gfileAway::print(QPrinter& printer, const std::function<void(QPrinter&)>& paint, std::function<void(bool)> done) {
    const QString target = printer.outputFileName();
    if (printer.outputFormat() != QPrinter::PdfFormat || target.isEmpty()) {
        paint(printer);
        done(true);
        return true;
    }
    // The pages are made here, in memory: a file of no file system, which no mount that stops
    // answering can hold (the temporary folder may be on one). Only their bytes go to the
    // file named, away from this thread.
    std::string bytes;
    if (!paintIntoMemory(printer, paint, bytes)) {
        printer.setOutputFileName(target);
        done(false);
        return false;
    }
    printer.setOutputFileName(target);
    gfileName file;
    file.path = gui::toFileName(target);
    return write(file, std::move(bytes), stringFileWorkWrittenIfAnswers, std::move(done));
}
