#include "foundation/plog.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/fsocketerror.h"
#include "foundation/gdatetime.h"
#include "foundation/gfile.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "foundation/gstream.h"
#include "foundation/guiservices.h"
#include "foundation/plogprinter.h"
#include "platform/awaycall.h"
#include "platform/serial.h"
#include "platform/thread.h"
#include "resources/stringids.h"

namespace {

constexpr uint8_t recordCode = 12;
// What the control characters of an event text become, so that a text from outside (a
// peer's record, a user name, device data, a program's text) cannot start a line of its
// own (or hide part of one) in our file, window and printer.
constexpr char controlReplacement = '?';
// The most bytes of queued lines the writer hands the file in one call.
constexpr size_t writeBatchLimit = 65536;
// Lines come in bursts (an alarm storm, a station's load): a writer woken by a burst's first
// line gathers the rest this long, so that the file takes it in a few writes and the threads
// that log wake the writer once a burst, not once a line.
constexpr std::chrono::milliseconds gatherSpan{2};

using steadyClock = std::chrono::steady_clock;

// The most opens of log files that run at once: an open that does not answer keeps its
// thread until it returns, and a Retry of the same file waits for that one again.
constexpr size_t openAttemptsLimit = 4;

// What the printer's thread tells the log; below.
void printerNotAnswering(const gstr& device);
void printerAnswersAgain(const gstr& device);
std::string printerLinesLost(const gstr& device, uint64_t lost);
void printerOpenFailed(const gstr& device);

struct plogOpening;

// A line for the file, and whether it tells an alarm (what a count of lost lines says).
struct plogHeldLine {
    std::string text;
    bool alarm = false;
};

// The troubles the status bar shows while they last: the latest said of those that do.
enum class plogTrouble { file, printer, count };
struct plogTroubleSaid {
    gnamedText text;
    uint64_t said = 0;  // when it was said, in the order of saying; 0 while it does not last
};

// One open log file and the thread that writes it. The thread keeps it: a thread given up
// (its file does not answer at the log's close or change) ends with it when its call
// returns, and only then is the file closed.
struct plogFileWriter {
    std::unique_ptr<gfile> file;  // the writer thread's alone once it runs
    gstr path;                    // as the file was named; never changes
    // Under the log's mutex:
    bool current = true;        // false once replaced or given up: the thread ends after its call
    bool adjustWanted = false;  // the size limit is to be checked
    bool active = false;        // in a round: writing, or telling what it found
    bool inCall = false;        // in a call on the file, since callSince
    bool closed = false;        // the thread has closed the file and ends
    unsigned length = 0;        // the file's length as the writer knows it; its thread's alone
    steadyClock::time_point callSince;
};

struct logState {
    // Guards what follows; never held across a call on the file or the printer.
    std::mutex mutex;
    std::condition_variable wake;     // the writer: lines or work arrived, or it was given up
    std::condition_variable settled;  // flush and close: the writer did what it could
    std::condition_variable watch;    // the watch: a call on the file started
    std::shared_ptr<plogFileWriter> writer;
    bool watchStarted = false;
    std::atomic<uint32_t> maxSize{plog::defaultMaximumSize};
    std::atomic<int> sizeWarning{0};
    std::atomic<int> warned{0};
    plogPrinter printer{plogPrinterEvents{printerNotAnswering, printerAnswersAgain, printerLinesLost, printerOpenFailed}};

    // The lines the file has not taken yet, oldest first, and their bytes: those queued,
    // those the file did not take (a full disk, a size limit) or has not answered for. The
    // first may be in the file in part (headWritten bytes), and is then completed, never
    // written again after its own start. Past heldBytesLimit the newest line waits beside
    // them and the lines it replaces are counted in lostLines (lostAlarms of them alarms);
    // once the others are written, the count, then the newest line, follow them. The first
    // fixedLines never give way: a notice of the log's own and every line before it.
    std::deque<plogHeldLine> pending;
    size_t pendingBytes = 0;
    size_t headWritten = 0;
    size_t fixedLines = 0;
    uint64_t lostLines = 0;
    uint64_t lostAlarms = 0;
    plogHeldLine newest;
    bool hasNewest = false;
    // While fileTold the user has been told that the file does not take or does not answer
    // its lines; it ends once every line is written. After a write that failed, the next
    // try waits for the next line (retryDue).
    bool fileTold = false;
    bool writeFailed = false;
    bool retryDue = false;
    bool writerWaits = false;  // the writer waits for lines: a new one wakes it
    // While no file is open, lines are held for the file named heldFor, whose open did not
    // answer (openOrHold); the first file that opens takes them.
    bool holding = false;
    gstr heldFor;

    std::mutex sinksMutex;
    std::vector<std::shared_ptr<plogRecordSink>> sinks;

    // Guards what follows and the posting of the status bar's text, so that the texts
    // arrive in the order they were chosen; never held across a wait.
    std::mutex statusMutex;
    plogTroubleSaid troubles[static_cast<int>(plogTrouble::count)];
    uint64_t troublesSaid = 0;

    // The opens of log files still running (openAttemptsLimit at most); under mutex.
    std::vector<std::shared_ptr<plogOpening>> openings;

    gstr lineFormat;
    gstr remoteFormat;

    logState() {
        lineFormat.loadString(stringLogLine);
        remoteFormat.loadString(stringLogRemoteLine);
    }
};

// Never destroyed: threads may still log while the program's static objects go away, and
// a writer given up may still be in a call.
logState& state() {
    static logState* s = new logState;
    return *s;
}


int validKind(int kind) { return kind >= 0 && kind < plog::kindCount ? kind : 0; }

bool isControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// Whether the text's name marks are kept: those of a gnamedText are the program's own.
enum class marks { kept, replaced };

bool isKeptMark(char c, marks m) {
    return m == marks::kept && (c == gnamedText::nameStart || c == gnamedText::nameEnd);
}

// The length of a line break beyond ASCII that starts at p (NEL, U+2028 or U+2029 in
// UTF-8), 0 when there is none: viewers and editors break lines there too.
size_t unicodeBreakAt(const char* p, const char* end) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(p[i]); };
    const size_t left = static_cast<size_t>(end - p);
    if (left >= 2 && byte(0) == 0xC2 && byte(1) == 0x85) return 2;
    if (left >= 3 && byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9)) return 3;
    return 0;
}

bool needsCleaning(const char* begin, const char* end, marks m) {
    for (const char* p = begin; p < end; ++p)
        if ((isControl(*p) && !isKeptMark(*p, m)) || unicodeBreakAt(p, end)) return true;
    return false;
}

// The text with its control characters and line breaks replaced (the marks of names kept
// when it is a gnamedText's): the text itself when it has none, which is nearly always, so
// the common event costs one scan and no copy; else a cleaned copy made in holder. The line
// breaks past ASCII that the text's ISO 8859-1 and its names' spelling may still hold go
// where the text is read in UTF-8 (gnamedText::appendUtf8).
const gstr& printable(const gstr& text, gstr& holder, marks m) {
    const char* begin = text.data();
    const char* end = begin + text.length();
    if (!needsCleaning(begin, end, m)) return text;
    std::string cleaned;
    cleaned.reserve(text.length());
    for (const char* p = begin; p < end;) {
        if (const size_t breakLength = unicodeBreakAt(p, end)) {
            cleaned.push_back(controlReplacement);
            p += breakLength;
            continue;
        }
        cleaned.push_back(isControl(*p) && !isKeptMark(*p, m) ? controlReplacement : *p);
        ++p;
    }
    holder.assign(cleaned.data(), static_cast<int32_t>(cleaned.size()));
    return holder;
}

// Appends the message with ^1 to ^3 replaced (a caret before anything else stands for that
// character), the same rule as the string table's other messages.
void appendMessage(std::string& out, const gstr& format, const gstr& a1, const gstr& a2,
                   const gstr& a3 = gstr::emptyString) {
    const char* p = format.data();
    const char* end = p + format.length();
    while (p < end) {
        const char* caret = std::find(p, end, '^');
        out.append(p, static_cast<size_t>(caret - p));
        if (caret == end) return;
        p = caret + 1;
        if (p == end) {
            out.push_back('^');
            return;
        }
        const gstr* arg = *p == '1' ? &a1 : *p == '2' ? &a2 : *p == '3' ? &a3 : nullptr;
        if (arg) out.append(arg->data(), static_cast<size_t>(arg->length()));
        else if (!gisDigit(static_cast<unsigned char>(*p))) out.push_back(*p);
        ++p;
    }
}

gdateTime shownTime(const gdateTime& utc) {
    gdateTime t = utc;
    if (!gUseGMT.load(std::memory_order_relaxed)) t.toLocal();
    return t;
}


// What the writer or the watch has to tell the user once the log mutex is released: the
// file's trouble (its text), the events that were lost meanwhile, the end of the trouble.
struct plogFileNews {
    gnamedText failure;
    gnamedText lost;
    bool writtenAgain = false;
};

// A file line: kind letter, blank, the message, line feed; in UTF-8, the one encoding of
// the file, read as the log window reads the line (gnamedText::appendUtf8). The sizes the
// log keeps (the file's limit, the held lines) count these bytes.
void formatFileLine(std::string& out, int kind, const gstr& format, const gstr& dateText, const gstr& a2,
                    const gstr& a3) {
    std::string message;
    appendMessage(message, format, dateText, a2, a3);
    out.clear();
    out.push_back(plog::kindLetters[kind]);
    out.push_back(' ');
    gnamedText::appendUtf8(gstr(std::string_view(message)), out);
    out.push_back('\n');
}

gstr nowDateText() {
    gdateTime utc;
    utc.setNowUtc();
    return shownTime(utc).toText(1);
}

// A notice of the log's own about its file, from the string table, as its file line.
std::string noticeLine(const logState& s, const gnamedText& notice) {
    std::string line;
    formatFileLine(line, plog::kindFailure, s.lineFormat, nowDateText(), notice.marked(), gstr::emptyString);
    return line;
}

void countLost(logState& s, const plogHeldLine& line) {
    ++s.lostLines;
    if (line.alarm) ++s.lostAlarms;
}

// The one rule of the held lines' bound: past heldBytesLimit the newest lines give way
// (fixedLines stay); the newest of them waits beside the others, and the ones it replaces
// are counted as lost. Log mutex held.
void holdWithinBound(logState& s) {
    while (s.pendingBytes > plog::heldBytesLimit && s.pending.size() > s.fixedLines) {
        plogHeldLine& back = s.pending.back();
        s.pendingBytes -= back.text.size();
        if (s.hasNewest) {
            countLost(s, back);
        } else {
            s.newest = std::move(back);
            s.hasNewest = true;
        }
        s.pending.pop_back();
    }
}

// Enters a notice of the log's own where its time puts it: after every line queued before
// it was said. It and the lines before it never give way. Log mutex held.
void enterNotice(logState& s, std::string&& line) {
    s.pendingBytes += line.size();
    s.pending.push_back({std::move(line), false});
    s.fixedLines = s.pending.size();
}

bool hasLines(const logState& s) { return !s.pending.empty() || s.hasNewest || s.lostLines != 0; }

// Whether the writer has done what it can: nothing to write, or a file that failed waiting
// for the next line to try again. Log mutex held.
bool isSettled(const logState& s, const plogFileWriter& w) {
    return !w.active && !w.adjustWanted && (!hasLines(s) || (s.writeFailed && !s.retryDue));
}

// Queues a line for the writer. With no file open, and none whose open is awaited, there is
// nothing to write to; the line's other copies still go out. While lines are lost, the newest waits beside the held
// ones, so that the count stands where the lost lines stood. Log mutex held.
void queueLine(logState& s, plogHeldLine&& line) {
    if (!s.writer && !s.holding) return;
    if (s.lostLines != 0 || s.hasNewest) {
        if (s.hasNewest) countLost(s, s.newest);
        s.newest = std::move(line);
        s.hasNewest = true;
    } else {
        s.pendingBytes += line.text.size();
        s.pending.push_back(std::move(line));
        holdWithinBound(s);
    }
    s.retryDue = true;
}

// Queues a line and wakes the writer, after the log mutex is released: a writer woken under
// it would only wait for it again.
void queueAndWake(logState& s, plogHeldLine&& line) {
    bool wake;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        queueLine(s, std::move(line));
        wake = s.writerWaits;
    }
    if (wake) s.wake.notify_one();
}

// Once the held lines are written, puts the count of the lost ones and the newest line
// where the writer takes them next. Log mutex held.
void placeHeldLines(logState& s, plogFileNews& news) {
    if (!s.pending.empty()) return;
    if (s.lostLines != 0) {
        const std::string count = std::to_string(s.lostLines);
        const std::string alarms = std::to_string(s.lostAlarms);
        s.lostLines = 0;
        s.lostAlarms = 0;
        news.lost = gnamedText::format(stringLogEventsLost,
                                       {gstr(std::string_view(count)), gstr(std::string_view(alarms))});
        enterNotice(s, noticeLine(s, news.lost));
    }
    if (s.hasNewest) {
        s.pendingBytes += s.newest.text.size();
        s.pending.push_back(std::move(s.newest));
        s.newest = {};
        s.hasNewest = false;
    }
}

// The queued lines from where the file's last write ended, a batch at most. Log mutex held.
std::string takeBatch(const logState& s) {
    std::string batch;
    size_t from = s.headWritten;
    for (const plogHeldLine& line : s.pending) {
        if (!batch.empty() && batch.size() + line.text.size() - from > writeBatchLimit) break;
        batch.append(line.text, from, std::string::npos);
        from = 0;
    }
    return batch;
}

// Takes the bytes the file wrote off the queue's front. Log mutex held.
void dropWritten(logState& s, size_t put) {
    while (put != 0 && !s.pending.empty()) {
        const size_t rest = s.pending.front().text.size() - s.headWritten;
        if (put < rest) {
            s.headWritten += put;
            return;
        }
        put -= rest;
        s.pendingBytes -= s.pending.front().text.size();
        s.pending.pop_front();
        s.headWritten = 0;
        if (s.fixedLines != 0) --s.fixedLines;
    }
}

// Keeps the file of that length below the size limit; in the writer's thread (or the
// open's, before the writer has the file). The warning is posted: nobody waits for the
// user. The file's length after it.
unsigned keepWithinLimit(gfile& file, unsigned length) {
    logState& s = state();
    const uint32_t maxSize = s.maxSize.load();
    if (maxSize == 0) return length;
    if (length > maxSize) {
        s.warned = 0;
        file.trimToHalf(maxSize);
        return file.getLength();
    }
    if (s.sizeWarning.load() && !s.warned.load() && maxSize > 512 && length > maxSize - 512) {
        guiInformation(stringLogAlmostFull, 1);
        s.warned = 1;
    }
    return length;
}

void postWindowLine(int kind, const gstr& format, const gdateTime& shown, const gstr& a2, const gstr& a3) {
    if (!gguiServicesInstalled()) return;
    std::string text;
    appendMessage(text, format, shown.toText(0), a2, a3);
    postLogLine(gstr(std::string_view(text)), kind);
}

// A trouble of the log's that starts (a text) or ends (none), and the status bar showing
// the latest said of those that last. Not under the log mutex.
void sayTrouble(plogTrouble which, const gnamedText* text) {
    logState& s = state();
    std::lock_guard<std::mutex> hold(s.statusMutex);
    plogTroubleSaid& trouble = s.troubles[static_cast<int>(which)];
    if (text == nullptr && trouble.said == 0) return;
    trouble.text = text != nullptr ? *text : gnamedText();
    trouble.said = text != nullptr ? ++s.troublesSaid : 0;
    const plogTroubleSaid* shown = nullptr;
    for (const plogTroubleSaid& t : s.troubles)
        if (t.said != 0 && (shown == nullptr || t.said > shown->said)) shown = &t;
    if (shown != nullptr) guiPostStatusText(shown->text);
    else guiPostStatusText(gstr::emptyString);
}

// Tells the user what the writer or the watch found, with the log mutex released: the log
// window gets each notice as an event line, the status bar shows the trouble while it
// lasts, and the printer prints it.
void tellFileNews(const plogFileNews& news) {
    logState& s = state();
    gdateTime utc;
    utc.setNowUtc();
    const gdateTime shown = shownTime(utc);
    // The count of the lost lines comes before the status bar is cleared: whoever sees it
    // cleared has been told what was lost.
    if (!news.lost.isEmpty())
        postWindowLine(plog::kindFailure, s.lineFormat, shown, news.lost.marked(), gstr::emptyString);
    if (news.writtenAgain) sayTrouble(plogTrouble::file, nullptr);
    if (news.failure.isEmpty()) return;
    postWindowLine(plog::kindFailure, s.lineFormat, shown, news.failure.marked(), gstr::emptyString);
    sayTrouble(plogTrouble::file, &news.failure);
    if (!s.printer.isPrinting(utc)) return;
    std::string printed;
    appendMessage(printed, s.lineFormat, shown.toText(1), gnamedText::withoutMarks(news.failure.marked()));
    s.printer.printLine(printed.data(), static_cast<int32_t>(printed.size()));
}

// A notice of the log's own about its printer, for the file and the log window.
void enterPrinterNotice(const gnamedText& notice) {
    logState& s = state();
    queueAndWake(s, {noticeLine(s, notice), false});
    gdateTime utc;
    utc.setNowUtc();
    postWindowLine(plog::kindFailure, s.lineFormat, shownTime(utc), notice.marked(), gstr::emptyString);
}

// What the printer's thread tells, as the file's troubles are told: in the file, the log
// window and the status bar while it lasts.
void printerNotAnswering(const gstr& device) {
    const gnamedText notice = gnamedText::format(stringLogPrinterNotAnswering, {gsystemName(device)});
    enterPrinterNotice(notice);
    sayTrouble(plogTrouble::printer, &notice);
}

void printerAnswersAgain(const gstr&) { sayTrouble(plogTrouble::printer, nullptr); }

// The printer's line did not open: said in a box, posted from the printer's thread (the
// printer then stays disabled); a trouble said of it before ends.
void printerOpenFailed(const gstr& device) {
    sayTrouble(plogTrouble::printer, nullptr);
    guiError(gnamedText::format(stringLogPortFailed, {gsystemName(device)}), 1);
}

// The count of the lines the printer's queue refused, in the file and the log window; and
// the line printed in their place.
std::string printerLinesLost(const gstr& device, uint64_t lost) {
    logState& s = state();
    const std::string count = std::to_string(lost);
    const gnamedText notice =
        gnamedText::format(stringLogPrinterLinesLost, {gstr(std::string_view(count)), gsystemName(device)});
    enterPrinterNotice(notice);
    gdateTime utc;
    utc.setNowUtc();
    std::string printed;
    appendMessage(printed, s.lineFormat, shownTime(utc).toText(1), gnamedText::withoutMarks(notice.marked()));
    return printed;
}

// The writer's thread: takes the queued lines in order and writes them, each call on the
// file with the log mutex released. Ends when it is no longer the log's writer.
void runFileWriter(const std::shared_ptr<plogFileWriter>& w) {
    logState& s = state();
    std::unique_lock<std::mutex> hold(s.mutex);
    for (;;) {
        s.writerWaits = true;
        s.wake.wait(hold, [&] { return !w->current || w->adjustWanted || (hasLines(s) && (!s.writeFailed || s.retryDue)); });
        s.writerWaits = false;
        if (!w->current) break;
        if (!w->adjustWanted && !s.writeFailed && s.pendingBytes < writeBatchLimit / 2) {
            s.wake.wait_for(hold, gatherSpan, [&] { return !w->current; });
            if (!w->current) break;
        }
        w->active = true;
        plogFileNews news;
        placeHeldLines(s, news);
        const std::string batch = takeBatch(s);
        // The file's length is asked again only when the limit changed: the writer knows
        // what it added, and a check per batch then costs no call on the file.
        const bool measure = w->adjustWanted;
        w->adjustWanted = false;
        s.retryDue = false;
        w->inCall = true;
        w->callSince = steadyClock::now();
        s.watch.notify_all();
        hold.unlock();
        const auto size = static_cast<unsigned>(batch.size());
        const unsigned put = size == 0 ? 0 : w->file->write(batch.data(), size);
        const int error = put < size ? w->file->lastWriteError() : 0;
        if (measure) w->length = w->file->getLength();
        else w->length += put;
        w->length = keepWithinLimit(*w->file, w->length);
        hold.lock();
        w->inCall = false;
        if (!w->current) break;
        dropWritten(s, put);
        if (put < size) {
            s.writeFailed = true;
            if (!s.fileTold) {
                s.fileTold = true;
                const std::string reason = std::system_category().message(error);
                news.failure = gnamedText::format(stringLogFileNotWritten,
                                                  {gsystemName(w->path), gsystemName(gstr(std::string_view(reason)))});
                // Kept for the file in its turn, after the lines queued before it.
                enterNotice(s, noticeLine(s, news.failure));
            }
        } else {
            s.writeFailed = false;
            if (s.fileTold && !hasLines(s)) {
                s.fileTold = false;
                news.writtenAgain = true;
            }
        }
        if (news.writtenAgain || !news.failure.isEmpty() || !news.lost.isEmpty()) {
            hold.unlock();
            tellFileNews(news);
            hold.lock();
        }
        w->active = false;
        s.settled.notify_all();
    }
    hold.unlock();
    w->file.reset();
    hold.lock();
    w->closed = true;
    s.settled.notify_all();
}

// The watch's thread: a call on the file that has not returned within the log's bound is
// told once, as a file that does not take its lines is.
void runFileWatch() {
    logState& s = state();
    std::unique_lock<std::mutex> hold(s.mutex);
    for (;;) {
        const std::shared_ptr<plogFileWriter> w = s.writer;
        if (!w || !w->inCall || s.fileTold) {
            s.watch.wait(hold);
            continue;
        }
        const steadyClock::time_point due = w->callSince + plog::answerLimit;
        if (steadyClock::now() < due) {
            s.watch.wait_until(hold, due);
            continue;
        }
        s.fileTold = true;
        plogFileNews news;
        news.failure = gnamedText::format(stringLogFileNotAnswering, {gsystemName(w->path)});
        // Where its time puts it: after the lines kept while the call did not return (the
        // writer's batch out is among them, and is taken off the front).
        enterNotice(s, noticeLine(s, news.failure));
        hold.unlock();
        tellFileNews(news);
        hold.lock();
    }
}

// Makes the file the log's own, with a thread to write it. Log mutex held. The thread is an
// away call: one the close gave up in a call on its file is counted until that call returns,
// so that the program's end sees it left and does not wait for it (nor let anything that
// stops every thread, a leak check among them, wait for it).
bool startWriter(logState& s, std::unique_ptr<gfile> file) {
    auto w = std::make_shared<plogFileWriter>();
    w->path = file->getFilePath();
    if (w->path.isNull()) w->path.assign("");
    w->file = std::move(file);
    w->adjustWanted = true;  // the writer learns the file's length first
    if (!platform::AwayCall::start("log writer", [w] { runFileWriter(w); })) return false;
    s.writer = std::move(w);
    // Lines held for a file that did not open are this one's now.
    s.holding = false;
    if (!s.watchStarted)
        s.watchStarted = platform::startThread("log watch", platform::ThreadPriority::normal, [] { runFileWatch(); });
    s.watch.notify_all();
    return true;
}

// Waits at most limit for the writer to have done what it can. Log mutex held.
bool waitSettled(logState& s, std::unique_lock<std::mutex>& hold, steadyClock::time_point until) {
    return s.settled.wait_until(hold, until, [&s] { return !s.writer || isSettled(s, *s.writer); });
}

// Gives the writer up. One that is not in a call closes its file at once, and is waited
// for (within the bound), so that the file can be opened again at once; one in a call
// keeps its file until the call returns. Log mutex held.
void retireWriter(logState& s, std::unique_lock<std::mutex>& hold) {
    const std::shared_ptr<plogFileWriter> w = std::move(s.writer);
    if (!w) return;
    w->current = false;
    s.wake.notify_all();
    s.watch.notify_all();
    if (!w->inCall) s.settled.wait_for(hold, plog::answerLimit, [&w] { return w->closed; });
}

// What is said of an open of the log's file that did not answer within the log's bound.
gnamedText openNotAnsweredText(const gfileName& path) {
    const gstr seconds(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(plog::answerLimit).count()).c_str());
    return gnamedText::format(stringLogFileOpenNotAnswered, {gsystemName(path.path), seconds});
}

// An open of the log file, on a thread of its own: the file may be on a mount that does
// not answer. The thread keeps it; one given up ends with it when its open returns, and
// closes a file opened for nobody.
struct plogOpening {
    gstr path;  // as named; never changes
    std::shared_ptr<platform::AwayCall> call;  // set before anyone else sees the opening
    std::mutex mutex;
    bool ended = false;  // the open returned, and what it gives is decided
    bool wanted = true;  // someone waits for the file
    std::unique_ptr<gfile> file;
    platform::FileOpenError cause = platform::FileOpenError::none;
};

// The open of that file still running, which a Retry waits for again, or a new one: one
// thread at a time for a file, and openAttemptsLimit in all. None when that many still run
// (started stays true) or the thread could not start (started false).
std::shared_ptr<plogOpening> startOpening(logState& s, const gfileName& path, bool& started) {
    started = true;
    std::lock_guard<std::mutex> hold(s.mutex);
    std::erase_if(s.openings, [](const std::shared_ptr<plogOpening>& o) {
        std::lock_guard<std::mutex> ending(o->mutex);
        return o->ended;
    });
    for (const std::shared_ptr<plogOpening>& o : s.openings) {
        if (o->path.view() != path.path.view()) continue;
        std::lock_guard<std::mutex> again(o->mutex);
        o->wanted = true;
        return o;
    }
    if (s.openings.size() >= openAttemptsLimit) return nullptr;
    auto opening = std::make_shared<plogOpening>();
    opening->path.assignFrom(path.path);
    opening->call = platform::AwayCall::start("log open", [opening, path] {
        auto file = std::make_unique<gfile>();
        const bool opened =
            file->openRetry(path, gfile::openMode::readWrite, gfile::content::text, gfile::onFailure::giveUp) != 0;
        if (opened) keepWithinLimit(*file, file->getLength());
        std::unique_lock<std::mutex> hold(opening->mutex);
        opening->cause = file->lastOpenError();
        if (opened && opening->wanted) opening->file = std::move(file);
        opening->ended = true;
        hold.unlock();
        // A file nobody waits for any more is closed here, away from whoever gave it up.
        file.reset();
    });
    started = opening->call != nullptr;
    if (!started) return nullptr;
    s.openings.push_back(opening);
    return opening;
}

// What an open whose file does not answer within the log's bound does: asks to retry (where
// failures are asked about), or gives up at once and says so to its caller.
enum class plogSilence { ask, giveUp };

// Opens the file for the log (read and write, kept, at its end, within the size limit)
// away from the calling thread, waiting for it at most the log's bound; the user may retry
// where asked, after a failure or a file that did not answer. silent tells a file given up
// for not answering.
std::unique_ptr<gfile> openLogFile(const gfileName& path, plog::question onFailure,
                                   plogSilence onSilence = plogSilence::ask, bool* silent = nullptr) {
    logState& s = state();
    for (;;) {
        bool started = true;
        const std::shared_ptr<plogOpening> opening = startOpening(s, path, started);
        if (!started) return nullptr;
        bool answered = false;
        platform::FileOpenError cause = platform::FileOpenError::none;
        if (opening) {
            opening->call->waitFor(plog::answerLimit);
            std::lock_guard<std::mutex> hold(opening->mutex);
            answered = opening->ended;
            if (opening->file) return std::move(opening->file);
            opening->wanted = false;
            cause = opening->cause;
        }
        if (onFailure == plog::question::none) return nullptr;
        if (answered) {
            if (!gfile::askOpenRetry(cause, path)) return nullptr;
            continue;
        }
        if (onSilence == plogSilence::giveUp) {
            if (silent != nullptr) *silent = true;
            return nullptr;
        }
        if (guiMessageBox(openNotAnsweredText(path), gmbRetryCancel | gmbIconExclamation) != gidRetry) return nullptr;
    }
}

// Says on the error output what the end could not hand the file or the printer.
void tellNotWritten(uint32_t message, uint64_t count, const gstr& name) {
    if (count == 0) return;
    gstr format;
    format.loadString(message);
    std::string text;
    appendMessage(text, format, gstr(std::to_string(count).c_str()), name);
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

// ---- the file

int plog::open(const gfileName& path, question onFailure) {
    logState& s = state();
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        if (s.writer) throw std::logic_error("file not NULL in plog::open()");
    }
    std::unique_ptr<gfile> file = openLogFile(path, onFailure);
    if (!file) return 0;
    std::lock_guard<std::mutex> hold(s.mutex);
    if (s.writer) throw std::logic_error("file not NULL in plog::open()");
    // The lines held while no file is open (openOrHold) are none of them cut: they go whole.
    return startWriter(s, std::move(file)) ? 1 : 0;
}

plog::startOpen plog::openOrHold(const gfileName& path) {
    logState& s = state();
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        if (s.writer) throw std::logic_error("file not NULL in plog::openOrHold()");
    }
    bool silent = false;
    std::unique_ptr<gfile> file = openLogFile(path, question::askRetry, plogSilence::giveUp, &silent);
    if (file) {
        std::lock_guard<std::mutex> hold(s.mutex);
        if (s.writer) throw std::logic_error("file not NULL in plog::openOrHold()");
        return startWriter(s, std::move(file)) ? startOpen::opened : startOpen::failed;
    }
    if (!silent) return startOpen::failed;
    plogFileNews news;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        s.holding = true;
        s.heldFor.assignFrom(path.path);
        // Said once while lines are held, whichever file they wait for.
        if (!s.fileTold) {
            s.fileTold = true;
            news.failure = openNotAnsweredText(path);
            enterNotice(s, noticeLine(s, news.failure));
        }
    }
    if (!news.failure.isEmpty()) tellFileNews(news);
    return startOpen::held;
}

int plog::openHeld(const gfileName& path) {
    logState& s = state();
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        if (s.writer || !s.holding) return 0;
    }
    std::unique_ptr<gfile> file = openLogFile(path, question::askRetry);
    if (!file) return 0;
    std::lock_guard<std::mutex> hold(s.mutex);
    // Another file opened meanwhile took the lines: this one is let go.
    if (s.writer || !s.holding) return 0;
    return startWriter(s, std::move(file)) ? 1 : 0;
}

void plog::holdForUnknownFile() {
    logState& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (s.writer) throw std::logic_error("file not NULL in plog::holdForUnknownFile()");
    s.holding = true;
    s.heldFor = gstr();
}

bool plog::holdsLines() {
    logState& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    return !s.writer && s.holding;
}

// The lines queued before the change go to the old file as far as it takes them within
// the bound; the rest, a line cut in the old file whole, go to the new one. Whoever reads
// either file finds where the log went: the old file's last line names the new file, the
// new file's first line of this run names the old one.
int plog::change(const gfileName& path) {
    logState& s = state();
    gstr old;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        if (!s.writer) throw std::logic_error("file NULL in plog::change()");
        old.assignFrom(s.writer->path);
    }
    std::unique_ptr<gfile> next = openLogFile(path, question::askRetry);
    if (!next) return 0;
    int started = 0;
    {
        std::unique_lock<std::mutex> hold(s.mutex);
        // Said in the old file only when it took every line: one that holds lines it failed to
        // take hands them to the new file, as they are, without being tried again for a line.
        if (waitSettled(s, hold, steadyClock::now() + answerLimit) && !hasLines(s)) {
            hold.unlock();
            write(gnamedText::format(stringLogFileGoesOnIn, {gsystemName(path.path)}), kindPlain, window::shown,
                  reach::local);
            hold.lock();
            waitSettled(s, hold, steadyClock::now() + answerLimit);
        }
        retireWriter(s, hold);
        s.headWritten = 0;
        s.writeFailed = false;
        s.retryDue = true;
        started = startWriter(s, std::move(next)) ? 1 : 0;
    }
    if (started) write(gnamedText::format(stringLogFileGoesOnFrom, {gsystemName(old)}), kindPlain, window::shown, reach::local);
    return started;
}

bool plog::flush(std::chrono::milliseconds limit) {
    logState& s = state();
    const steadyClock::time_point until = steadyClock::now() + limit;
    bool written;
    {
        std::unique_lock<std::mutex> hold(s.mutex);
        written = waitSettled(s, hold, until);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - steadyClock::now());
    return s.printer.flush(std::max(left, std::chrono::milliseconds(0))) && written;
}

void plog::close() {
    logState& s = state();
    uint64_t notWritten = 0;
    gstr path;
    bool clearStatus = false;
    {
        std::unique_lock<std::mutex> hold(s.mutex);
        if (s.writer) {
            // A last try for the lines the file did not take, within the bound.
            s.retryDue = true;
            s.wake.notify_all();
            waitSettled(s, hold, steadyClock::now() + answerLimit);
            notWritten = s.pending.size() + s.lostLines + (s.hasNewest ? 1 : 0);
            path.assignFrom(s.writer->path);
            clearStatus = s.fileTold;
            retireWriter(s, hold);
        } else if (s.holding) {
            // The file the lines were held for never opened.
            notWritten = s.pending.size() + s.lostLines + (s.hasNewest ? 1 : 0);
            path.assignFrom(s.heldFor);
            clearStatus = s.fileTold;
        }
        s.holding = false;
        s.pending.clear();
        s.pendingBytes = 0;
        s.headWritten = 0;
        s.fixedLines = 0;
        s.lostLines = 0;
        s.lostAlarms = 0;
        s.newest = {};
        s.hasNewest = false;
        s.fileTold = false;
        s.writeFailed = false;
        s.retryDue = false;
    }
    // The trouble said ends with the file.
    if (clearStatus) sayTrouble(plogTrouble::file, nullptr);
    tellNotWritten(stringLogLinesNotWritten, notWritten, path);
}

void plog::getFileName(gstr& out) {
    logState& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    gstr path;
    path.assignFrom(s.writer ? s.writer->path : gstr::emptyString);
    if (path.isNull()) path.assign("");
    out.take(path);
}

void plog::setMaximumSize(uint32_t bytes) {
    logState& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.maxSize = bytes;
    s.warned = 0;
    if (s.writer) s.writer->adjustWanted = true;
    s.wake.notify_all();
}

uint32_t plog::getMaximumSize() { return state().maxSize.load(); }

void plog::setSizeWarning(int flag) {
    logState& s = state();
    s.sizeWarning = flag;
    s.warned = 0;
}

int plog::getSizeWarning() { return state().sizeWarning.load(); }

void plog::adjustSize() {
    logState& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (!s.writer) throw std::logic_error("file NULL in plog::adjustSize()");
    s.writer->adjustWanted = true;
    s.wake.notify_all();
}

namespace {

// One event, the marks of its text kept or replaced.
void writeEvent(const gstr& eventText, marks keep, int kind, plog::window shownIn, plog::reach spread) {
    const bool noWindow = shownIn == plog::window::hidden;
    const bool distribute = spread == plog::reach::distributed;
    logState& s = state();
    kind = validKind(kind);
    // Every copy of the event (file, printer, window, other computers) gets the same
    // printable text: many events carry texts that came from outside.
    gstr cleaned;
    const gstr& text = printable(eventText, cleaned, keep);
    gdateTime utc;
    utc.setNowUtc();
    const gdateTime shown = shownTime(utc);
    const gstr dateText = shown.toText(1);
    std::string line;
    formatFileLine(line, kind, s.lineFormat, dateText, text, gstr::emptyString);
    queueAndWake(s, {std::move(line), kind == plog::kindAlarm});
    if (distribute && kind >= 1 && kind <= 4 && s.printer.isPrinting(utc)) {
        // The printer gets the message of the file's line as bytes, as it always has:
        // the names as the system spells them, the rest in ISO 8859-1.
        std::string printed;
        appendMessage(printed, s.lineFormat, dateText, gnamedText::withoutMarks(text));
        s.printer.printLine(printed.data(), static_cast<int32_t>(printed.size()));
    }
    if (!noWindow) postWindowLine(kind, s.lineFormat, shown, text, gstr::emptyString);
    if (!distribute) return;

    // Other computers get the text's bytes as they always have, without the marks they
    // do not know.
    const gstr sent = gnamedText::withoutMarks(text);
    std::vector<std::shared_ptr<plogRecordSink>> sinks;
    {
        std::lock_guard<std::mutex> lock(s.sinksMutex);
        sinks = s.sinks;
    }
    for (const auto& sink : sinks) {
        // A connection that fails is the networking layer's to end; the event still
        // goes to the others, and the writer is not troubled by it.
        try {
            sink->sendLogRecord(utc, sent, kind, noWindow ? 1 : 0);
        } catch (const fsocketError&) {
        }
    }
}

}  // namespace

void plog::write(const gstr& eventText, int kind, window shownIn, reach spread) {
    writeEvent(eventText, marks::replaced, kind, shownIn, spread);
}

void plog::write(const gnamedText& eventText, int kind, window shownIn, reach spread) {
    writeEvent(eventText.marked(), marks::kept, kind, shownIn, spread);
}

// ---- the printer

void plog::openPort(const gstr& device, int baud, int dataBits, int parity, int stopBits, int flowControl,
                    int lineTerm, uint32_t loadDelay) {
    const int started = state().printer.open(device, baud, dataBits, parity, stopBits, flowControl, lineTerm, loadDelay);
    // A trouble said of a printer before ends with it.
    sayTrouble(plogTrouble::printer, nullptr);
    // Its line opens on its thread, which says a failure; one without a thread fails here.
    if (started) return;
    guiError(gnamedText::format(stringLogPortFailed, {gsystemName(device)}), 0);
}

void plog::startPortDelay() { state().printer.startDelay(); }

void plog::sendPortKeepAlive() {
    logState& s = state();
    if (!s.printer.isEnabled()) return;
    gdateTime utc;
    utc.setNowUtc();
    const gstr text = shownTime(utc).toText(1);
    s.printer.printLine(text.data(), text.length());
}

void plog::closePort() {
    plogPrinter& printer = state().printer;
    const gstr device = printer.deviceName();
    tellNotWritten(stringLogLinesNotPrinted, printer.close(answerLimit), device);
    // A trouble said of the printer ends with it.
    sayTrouble(plogTrouble::printer, nullptr);
}

int plog::isPortEnabled() { return state().printer.isEnabled(); }

uint32_t plog::portFailedWrites() { return state().printer.failedWrites(); }

plogPortSettings plog::readPortSettings() {
    const gregistryKey key("Settings\\LogPort");
    plogPortSettings p;
    p.enable = key.readInt("Enable", p.enable);
    p.devicePath = key.readString("DevicePath", "COM1");
    p.baudRate = key.readInt("BaudRate", p.baudRate);
    p.dataBits = key.readInt("DataBits", p.dataBits);
    // A stored code outside the line's table is taken as the code that keeps the line's
    // own setting, which is what the line does with it, so every code passed on is named.
    p.parity = key.readInt("Parity", p.parity);
    if (p.parity < platform::SerialLine::parityNone || p.parity > platform::SerialLine::parityKeep)
        p.parity = platform::SerialLine::parityKeep;
    p.stopBits = key.readInt("StopBits", p.stopBits);
    p.flowControl = key.readInt("FlowControl", p.flowControl);
    if (p.flowControl < platform::SerialLine::flowNone || p.flowControl > platform::SerialLine::flowKeep)
        p.flowControl = platform::SerialLine::flowKeep;
    p.lineTerm = key.readInt("LineTerm", p.lineTerm);
    p.loadDelay = static_cast<uint32_t>(key.readInt("LoadDelay", static_cast<int>(p.loadDelay)));
    p.dummyInterval = key.readInt("DummyInterval", p.dummyInterval);
    return p;
}

// ---- other computers

void plog::sendRecord(gstream& stream, const gdateTime& utc, const gstr& text, int kind, int noWindow) {
    kind = validKind(kind);
    if (stream.peerVersion() < gpeerSince::allLogKinds) {
        // Older peers know fewer kinds.
        switch (kind) {
        case 5: case 8: kind = 1; break;
        case 6: case 9: kind = 2; break;
        case 13: kind = 3; break;
        default: kind = 0; break;
        }
    }
    stream.writeByte(recordCode);
    stream.writeByte(static_cast<uint8_t>(kind));
    stream.writeByte(noWindow ? 1 : 0);
    utc.writeTo(stream);
    if (text.length() > gstreamMaxStringLength) {
        // A string that long cannot travel; the peer gets its beginning rather than a
        // record cut off in the middle of the stream.
        gstr(text.data(), gstreamMaxStringLength).writeTo(stream);
    } else {
        text.writeTo(stream);
    }
}

void plog::writeRemoteRecord(gstream& stream, const gstr& stationName) {
    uint8_t kindByte = 0, windowFlag = 0;
    stream.readByte(kindByte);
    stream.readByte(windowFlag);
    gdateTime utc;
    utc.readFrom(stream);
    gstr received;
    received.readFrom(stream);

    // A kind this program does not know is entered as a plain event.
    const int kind = validKind(static_cast<int8_t>(kindByte));
    // The peer's text is its own: a mark byte in it marks nothing.
    gstr cleaned;
    const gstr& text = printable(received, cleaned, marks::replaced);
    const gstr station = printableText(stationName);
    const gdateTime shown = shownTime(utc);
    logState& s = state();
    std::string line;
    formatFileLine(line, kind, s.remoteFormat, shown.toText(1), station, text);
    queueAndWake(s, {std::move(line), kind == plog::kindAlarm});
    if (!windowFlag) postWindowLine(kind, s.remoteFormat, shown, station, text);
}

gstr plog::printableText(const gstr& text) {
    gstr cleaned;
    const gstr& printed = printable(text, cleaned, marks::replaced);
    gstr out;
    out.assignFrom(printed);
    return out;
}

void plog::addRecordSink(std::shared_ptr<plogRecordSink> sink) {
    if (!sink) return;
    logState& s = state();
    std::lock_guard<std::mutex> lock(s.sinksMutex);
    s.sinks.push_back(std::move(sink));
}

void plog::removeRecordSink(const plogRecordSink* sink) {
    logState& s = state();
    std::lock_guard<std::mutex> lock(s.sinksMutex);
    std::erase_if(s.sinks, [sink](const std::shared_ptr<plogRecordSink>& p) { return p.get() == sink; });
}
