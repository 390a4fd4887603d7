// What the print box, Page Setup and a print job need of the printing system is asked on
// threads of their own. The printing library asks its server, reads its client settings in
// the home folder and writes the printers' descriptions and each job's spool file in the
// temporary folder: any of them may stop answering (a server stopped, a share gone), and the
// window's thread never waits for them. A question not answered within its bound is said,
// and the box it was for is not shown (the user asks again); its thread is left with what it
// holds, and frees it once the call returns.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/controls/gfileaway.h"
#include "app/controls/gfilesystemaway.h"

class QPrinter;

struct gprinterList {
    QStringList names;
    QString defaultName;  // empty: no default printer
};

// The printing system as the program asks it, always on a thread of its own. Tests put in
// one that holds its answers, as a server that stopped answering does.
class gprintSystem {
public:
    virtual ~gprintSystem() = default;
    // The printers, each with its description read (as the print box reads them all).
    virtual gprinterList printers() const = 0;
    // A printer set up for the named one (empty: the default), its description read.
    virtual std::unique_ptr<QPrinter> makePrinter(const QString& name) const = 0;
};

// The toolkit's printing library.
std::shared_ptr<const gprintSystem> gsystemPrintSystem();

// Asks the printing system for one receiver of the window's thread; an answer reaches it only
// while this asker lives. One question at a time.
class gprintAsker {
public:
    static constexpr std::chrono::milliseconds answerLimit = gfileAway::answerLimit;

    using printerReady = std::function<void(std::shared_ptr<QPrinter>, const gprinterList&)>;
    using printersReady = std::function<void(const gprinterList&)>;

    // The window's thread.
    explicit gprintAsker(std::shared_ptr<const gprintSystem> system = gsystemPrintSystem());
    gprintAsker(const gprintAsker&) = delete;
    gprintAsker& operator=(const gprintAsker&) = delete;

    // Asks for the printers and a printer for the named one (empty: the default); ready runs
    // in the window's thread once both came within the bound. Past it the user is told that
    // the printing system does not answer (notShown: the string table's id of what is
    // not done then), and ready never runs. False when nothing was asked: a question waits already,
    // or too many are left with a system that does not answer (the user is told).
    bool askPrinter(const QString& name, uint32_t notShown, printerReady ready);
    // The printers alone; as askPrinter otherwise.
    bool askPrinters(uint32_t notShown, printersReady ready);
    bool waiting() const { return m_waited != 0; }

    // The bound (tests shorten it).
    std::chrono::milliseconds limit = answerLimit;

private:
    using question = std::function<std::function<void()>()>;
    bool ask(uint32_t notShown, question work);

    std::shared_ptr<const gprintSystem> m_system;
    uint64_t m_waited = 0;
    uint64_t m_nextId = 0;
    uint32_t m_notShown = 0;
    QTimer m_bound;
    // Last: it goes first, and no answer reaches this asker once its members start going.
    gawayAsker m_asker;
};

// Paints a job on a thread of its own and hands it to the printing system (the painter's end
// does), the window's thread going on meanwhile; the printer is that thread's from then on.
// paint answers whether the printer took its painter. A job not handed over within limit is
// said (it is still printed once the system answers), and so is one that failed. False when
// no thread could be had (said).
bool gprintJob(std::shared_ptr<QPrinter> printer, std::function<bool(QPrinter&)> paint,
               std::chrono::milliseconds limit = gprintAsker::answerLimit);

// Whether the printer writes a PDF file rather than print on a printer.
bool gprintsToPdfFile(const QPrinter& printer);
