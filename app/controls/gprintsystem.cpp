/*
 * Moves the printing library's slow calls off the window's thread and brings their results back to
 * it. The asker's public methods wrap their calls in a closure and pass it to one private method,
 * which numbers the question, sends it off and starts the timer. An answer and the timer race for
 * the same number: the first to come sets it to zero, and the other then does nothing. A print job
 * takes no part in this: it has its own thread, and a shared flag tells its timer how it went.
 */
#include "app/controls/gprintsystem.h"

#include <QCoreApplication>
#include <QPrinter>
#include <QPrinterInfo>

#include <atomic>
#include <string>
#include <utility>

#include "foundation/gnamedtext.h"
#include "foundation/guiservices.h"
#include "platform/awaycall.h"
#include "resources/stringids.h"

namespace {

// What the questions to the printing system are counted under: one server, however many
// folders its library uses.
const std::string printSystemQuestions = "printing system";

class systemPrintSystem : public gprintSystem {
public:
    gprinterList printers() const override {
        gprinterList list;
        // Each printer's description, as the print box makes them all.
        for (const QPrinterInfo& printer : QPrinterInfo::availablePrinters()) list.names << printer.printerName();
        list.defaultName = QPrinterInfo::defaultPrinterName();
        return list;
    }

    std::unique_ptr<QPrinter> makePrinter(const QString& name) const override {
        // A name the system does not know, or no default printer, gives a null info; the result is
        // then a plain QPrinter, never a null pointer.
        const QPrinterInfo info = name.isEmpty() ? QPrinterInfo::defaultPrinter() : QPrinterInfo::printerInfo(name);
        if (info.isNull()) return std::make_unique<QPrinter>(QPrinter::HighResolution);
        // What the print box reads of it: its papers, resolutions and modes.
        (void)info.supportedPageSizes();
        (void)info.supportedResolutions();
        (void)info.supportedDuplexModes();
        (void)info.supportedColorModes();
        return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    }
};

void tellNotShown(uint32_t why, uint32_t notShown) {
    gstr name;
    name.loadString(notShown);
    guiMessageBox(gnamedText::format(why, {name}), gmbOk | gmbIconExclamation);
}

}  // namespace

std::shared_ptr<const gprintSystem> gsystemPrintSystem() {
    // One object for every asker that is given no other. It has no fields, so questions running on
    // several threads share nothing through it.
    static const auto system = std::make_shared<systemPrintSystem>();
    return system;
}

gprintAsker::gprintAsker(std::shared_ptr<const gprintSystem> system) : m_system(std::move(system)) {
    m_bound.setSingleShot(true);
    QObject::connect(&m_bound, &QTimer::timeout, [this] {
        if (m_waited == 0) return;
        // Given up: its answer, should it come, finds nobody waiting.
        m_waited = 0;
        tellNotShown(stringPrintSystemNotAnswering, m_notShown);
    });
}

// Works in two steps: work runs away from the window and returns a closure, which is then posted
// back to run there. So work must not touch the asker or any window.
bool gprintAsker::ask(uint32_t notShown, question work) {
    if (m_waited != 0) return false;
    const uint64_t id = ++m_nextId;
    const bool asked = m_asker.ask(printSystemQuestions, [this, id, work = std::move(work)](const gawayAsker::poster& post) {
        std::function<void()> answer = work();
        post([this, id, answer = std::move(answer)] {
            // If question 1 timed out and question 2 is waiting, m_waited is 2, and a late answer
            // to 1 is dropped here.
            if (id != m_waited) return;
            // Cleared before the answer runs, so that the answer may itself ask the next question.
            m_waited = 0;
            m_bound.stop();
            answer();
        });
    });
    if (!asked) {
        tellNotShown(stringPrintSystemTooManyWaiting, notShown);
        return false;
    }
    m_waited = id;
    m_notShown = notShown;
    m_bound.start(limit);
    return true;
}

bool gprintAsker::askPrinter(const QString& name, uint32_t notShown, printerReady ready) {
    // The closure holds its own share of the system, not this asker, which may be gone while the
    // call still runs.
    return ask(notShown, [system = m_system, name, ready = std::move(ready)]() -> std::function<void()> {
        const gprinterList list = system->printers();
        // Shared: an answer nobody takes any more frees it on whichever thread lets it go.
        std::shared_ptr<QPrinter> printer = system->makePrinter(name);
        return [ready, list, printer] { ready(printer, list); };
    });
}

bool gprintAsker::askPrinters(uint32_t notShown, printersReady ready) {
    return ask(notShown, [system = m_system, ready = std::move(ready)]() -> std::function<void()> {
        const gprinterList list = system->printers();
        return [ready, list] { ready(list); };
    });
}

bool gprintJob(std::shared_ptr<QPrinter> printer, std::function<bool(QPrinter&)> paint, std::chrono::milliseconds limit) {
    auto handedOver = std::make_shared<std::atomic<bool>>(false);
    const auto job = platform::AwayCall::start("print job", [printer = std::move(printer), paint = std::move(paint), handedOver] {
        // The painter's end writes the spool file and hands it to the printing system.
        const bool printed = paint(*printer) && printer->printerState() != QPrinter::Error;
        // Set for a failed job too, or the timer would report it a second time as not answering.
        handedOver->store(true);
        if (!printed) guiPostMessageBox(gnamedText::format(stringPrintJobFailed, {}), gmbOk | gmbIconExclamation);
    });
    if (!job) {
        guiMessageBox(gnamedText::format(stringPrintJobFailed, {}), gmbOk | gmbIconExclamation);
        return false;
    }
    // Nothing stops this timer when the job ends: the flag alone decides, and both closures keep
    // it alive.
    QTimer::singleShot(limit, QCoreApplication::instance(), [handedOver] {
        if (!handedOver->load())
            guiMessageBox(gnamedText::format(stringPrintJobNotAnswering, {}), gmbOk | gmbIconExclamation);
    });
    return true;
}

// The format alone is not enough: PDF output with no file name gives false.
bool gprintsToPdfFile(const QPrinter& printer) {
    return printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty();
}
