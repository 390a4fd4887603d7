#include "app/controls/gfileaway.h"

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QTemporaryFile>
#include <QTimer>

#include <atomic>
#include <memory>

#include "app/controls/guitext.h"
#include "foundation/gnamedtext.h"
#include "foundation/guiservices.h"
#include "platform/file.h"
#include "resources/stringids.h"

bool gfileAway::start(const gfileName& file, uint32_t notAnswered, std::function<void(const gawayAsker::poster&)> work,
                      const std::shared_ptr<std::atomic<bool>>& answered) {
    if (!m_asker.ask(platform::folderOf(std::string(file.path.view())), std::move(work))) {
        guiMessageBox(gnamedText::format(stringFileWorkTooManyWaiting, {gsystemName(file.path)}),
                      gmbOk | gmbIconExclamation);
        return false;
    }
    QTimer::singleShot(limit, &m_timers, [answered, path = std::string(file.path.view()), notAnswered] {
        if (answered->load()) return;
        gstr tail;
        tail.loadString(notAnswered);
        guiMessageBox(gnamedText::format(stringFileWorkNotAnswering, {gsystemName(gstr(path.data(), static_cast<int32_t>(path.size()))), tail}),
                      gmbOk | gmbIconExclamation);
    });
    return true;
}

bool gfileAway::write(const gfileName& file, std::string bytes, uint32_t notAnswered, std::function<void(bool)> done) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto work = [file, bytes = std::move(bytes), answered, done = std::move(done)](const gawayAsker::poster& post) {
        gfile out;
        // The file answers once it is written and closed, or once its open failed: an open
        // that failed is tried again with the user's Retry, who is told why.
        bool opened = out.openRetry(file, gfile::openMode::write, gfile::content::binary, gfile::onFailure::giveUp) == 1;
        if (!opened) {
            answered->store(true);
            opened = out.openRetry(file, gfile::openMode::write, gfile::content::binary, gfile::onFailure::askUser) == 1;
        }
        bool written = false;
        if (opened) {
            written = out.write(bytes.data(), static_cast<unsigned>(bytes.size())) == bytes.size();
            out.close();
        }
        answered->store(true);
        post([done, written] { done(written); });
    };
    return start(file, notAnswered, std::move(work), answered);
}

bool gfileAway::read(const gfileName& file, uint64_t limit, uint32_t notAnswered,
                     std::function<void(const gwholeRead&, gfileBytes&)> done) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto work = [path = std::string(file.path.view()), limit, answered, done = std::move(done)](const gawayAsker::poster& post) {
        auto bytes = std::make_shared<gfileBytes>();
        const gwholeRead why = gfile::readWhole(path, limit, *bytes);
        answered->store(true);
        post([done, why, bytes] { done(why, *bytes); });
    };
    return start(file, notAnswered, std::move(work), answered);
}

bool gfileAway::print(QPrinter& printer, const std::function<void(QPrinter&)>& paint, std::function<void(bool)> done) {
    const QString target = printer.outputFileName();
    if (printer.outputFormat() != QPrinter::PdfFormat || target.isEmpty()) {
        paint(printer);
        done(true);
        return true;
    }
    // The pages are made here, in a file of this computer's own that opens at once; only
    // their bytes go to the file named.
    QTemporaryFile pages(QDir::tempPath() + QStringLiteral("/halvrun-print-XXXXXX.pdf"));
    if (!pages.open()) {
        done(false);
        return false;
    }
    pages.close();
    printer.setOutputFileName(pages.fileName());
    paint(printer);
    printer.setOutputFileName(target);
    QFile made(pages.fileName());
    if (!made.open(QIODevice::ReadOnly)) {
        done(false);
        return false;
    }
    const QByteArray bytes = made.readAll();
    gfileName file;
    file.path = gui::toFileName(target);
    return write(file, std::string(bytes.constData(), static_cast<size_t>(bytes.size())), stringFileWorkWrittenIfAnswers,
                 std::move(done));
}
