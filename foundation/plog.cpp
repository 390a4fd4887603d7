#include "foundation/plog.h"

#include <algorithm>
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
#include "foundation/gmutex.h"
#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "foundation/gstream.h"
#include "foundation/guiservices.h"
#include "foundation/plogprinter.h"
#include "resources/stringids.h"

namespace {

constexpr uint8_t recordCode = 12;
// What the control characters of an event text become, so that a text from outside (a
// peer's record, a user name, device data, a program's text) cannot start a line of its
// own (or hide part of one) in our file, window and printer.
constexpr char controlReplacement = '?';

struct logState {
    gmutex mutex;
    std::unique_ptr<gfile> file;
    std::atomic<uint32_t> maxSize{plog::defaultMaximumSize};
    std::atomic<int> sizeWarning{0};
    std::atomic<int> warned{0};
    plogPrinter printer;
    std::string line;  // the file line being written; used under the mutex only

    // The lines the file did not take, oldest first, and their bytes; the first of them
    // may be in the file in part (headWritten bytes), and is then completed, never
    // written again after its own start. lostLines counts what did not fit beside them.
    // While fileFailing the user has been told; it ends once every held line is written.
    std::deque<std::string> held;
    size_t heldBytes = 0;
    size_t headWritten = 0;
    uint64_t lostLines = 0;
    bool fileFailing = false;

    std::mutex sinksMutex;
    std::vector<std::shared_ptr<plogRecordSink>> sinks;

    gstr lineFormat;
    gstr remoteFormat;

    logState() {
        lineFormat.loadString(stringLogLine);
        remoteFormat.loadString(stringLogRemoteLine);
    }
};

// Never destroyed: threads may still log while the program's static objects go away.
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

// What a file write has to tell the user once the log mutex is released: the file's
// failure (its text), the events that were lost meanwhile, the end of the failure.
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

// Keeps a line the file did not take; beyond the limit it is only counted. A line whose
// start is in the file already is always kept, so that it is completed.
void holdLine(logState& s, const std::string& line, size_t alreadyWritten) {
    if (alreadyWritten == 0 && s.heldBytes + line.size() > plog::heldBytesLimit) {
        ++s.lostLines;
        return;
    }
    if (s.held.empty()) s.headWritten = alreadyWritten;
    s.held.push_back(line);
    s.heldBytes += line.size();
}

// A notice of the log's own about its file, from the string table: kept for the file in
// its turn, as a failure line, and answered for the user to see.
gnamedText holdNotice(logState& s, const gstr& dateText, const gnamedText& notice) {
    std::string line;
    formatFileLine(line, plog::kindFailure, s.lineFormat, dateText, notice.marked(), gstr::emptyString);
    holdLine(s, line, 0);
    return notice;
}

// The first time a write fails: the failure as the user sees it, and as a line kept for
// the file in its turn.
void noteFileFailure(logState& s, const gstr& dateText, plogFileNews& news) {
    if (s.fileFailing) return;
    s.fileFailing = true;
    const std::string reason = std::system_category().message(s.file->lastWriteError());
    news.failure = holdNotice(s, dateText,
                              gnamedText::format(stringLogFileNotWritten, {gsystemName(s.file->getFilePath()),
                                                                           gsystemName(gstr(std::string_view(reason)))}));
}

// Writes the held lines in order, the first from where its cut write ended. True when
// none is left; then, after lines were lost, a line saying how many takes their place.
bool writeHeldLines(logState& s, const gstr& dateText, plogFileNews& news) {
    while (!s.held.empty()) {
        const std::string& head = s.held.front();
        const auto rest = static_cast<unsigned>(head.size() - s.headWritten);
        const unsigned put = s.file->write(head.data() + s.headWritten, rest);
        if (put < rest) {
            s.headWritten += put;
            noteFileFailure(s, dateText, news);
            return false;
        }
        s.heldBytes -= head.size();
        s.held.pop_front();
        s.headWritten = 0;
        if (s.held.empty() && s.lostLines != 0) {
            const std::string count = std::to_string(s.lostLines);
            s.lostLines = 0;
            news.lost = holdNotice(s, dateText, gnamedText::format(stringLogEventsLost, {gstr(std::string_view(count))}));
        }
    }
    if (s.fileFailing) {
        s.fileFailing = false;
        news.writtenAgain = true;
    }
    return true;
}

// Writes the prepared line and keeps the file within its limit; lines the file did not
// take before go first. With no file open there is nothing to write to; the line's other
// copies still go out. Log mutex held.
plogFileNews writeFileLine(logState& s, int kind, const gstr& format, const gstr& dateText, const gstr& a2,
                           const gstr& a3) {
    formatFileLine(s.line, kind, format, dateText, a2, a3);
    plogFileNews news;
    if (!s.file) return news;
    if (writeHeldLines(s, dateText, news)) {
        const auto size = static_cast<unsigned>(s.line.size());
        const unsigned put = s.file->write(s.line.data(), size);
        if (put < size) {
            holdLine(s, s.line, put);
            noteFileFailure(s, dateText, news);
        }
    } else {
        holdLine(s, s.line, 0);
    }
    plog::adjustSize();
    return news;
}

void postWindowLine(int kind, const gstr& format, const gdateTime& shown, const gstr& a2, const gstr& a3) {
    if (!gguiServicesInstalled()) return;
    std::string text;
    appendMessage(text, format, shown.toText(0), a2, a3);
    postLogLine(gstr(std::string_view(text)), kind);
}

// Tells the user what a file write found, after the log mutex is released: the log
// window gets each notice as an event line, the status bar shows the failure while it
// lasts.
void tellFileNews(const plogFileNews& news, const gstr& lineFormat, const gdateTime& shown) {
    if (news.writtenAgain) guiPostStatusText(gstr::emptyString);
    if (!news.lost.isEmpty())
        postWindowLine(plog::kindFailure, lineFormat, shown, news.lost.marked(), gstr::emptyString);
    if (!news.failure.isEmpty()) {
        postWindowLine(plog::kindFailure, lineFormat, shown, news.failure.marked(), gstr::emptyString);
        guiPostStatusText(news.failure);
    }
}

// Opens the file for the log: read and write, kept, at its end; the user may retry where asked.
std::unique_ptr<gfile> openLogFile(const gfileName& path, plog::question onFailure = plog::question::askRetry) {
    auto file = std::make_unique<gfile>();
    const gfile::onFailure failure =
        onFailure == plog::question::askRetry ? gfile::onFailure::askUser : gfile::onFailure::giveUp;
    if (!file->openRetry(path, gfile::openMode::readWrite, gfile::content::text, failure)) return nullptr;
    return file;
}

}  // namespace

// ---- the file

// The file is opened outside the log mutex: the open may ask the user to retry, and
// every thread that logs meanwhile would otherwise wait for the user's answer.
int plog::open(const gfileName& path, question onFailure) {
    logState& s = state();
    {
        gmutexLock lock(s.mutex, gtimeout::infinite);
        if (s.file) throw std::logic_error("file not NULL in plog::open()");
    }
    std::unique_ptr<gfile> file = openLogFile(path, onFailure);
    if (!file) return 0;
    gmutexLock lock(s.mutex, gtimeout::infinite);
    if (s.file) throw std::logic_error("file not NULL in plog::open()");
    // No line is held while no file is open (close lets them go), so none is cut either.
    s.file = std::move(file);
    adjustSize();
    return 1;
}

int plog::change(const gfileName& path) {
    logState& s = state();
    {
        gmutexLock lock(s.mutex, gtimeout::infinite);
        if (!s.file) throw std::logic_error("file NULL in plog::change()");
    }
    std::unique_ptr<gfile> next = openLogFile(path);
    if (!next) return 0;
    gmutexLock lock(s.mutex, gtimeout::infinite);
    if (s.file) s.file->close();
    s.file = std::move(next);
    s.headWritten = 0;  // a line cut in the old file is written whole here
    adjustSize();
    return 1;
}

void plog::close() {
    logState& s = state();
    gdateTime utc;
    utc.setNowUtc();
    const gstr dateText = shownTime(utc).toText(1);
    gmutexLock lock(s.mutex, gtimeout::infinite);
    if (s.file) {
        // A last try for the lines the file did not take; nobody is told any more.
        plogFileNews news;
        writeHeldLines(s, dateText, news);
        s.file->close();
    }
    s.held.clear();
    s.heldBytes = 0;
    s.headWritten = 0;
    s.lostLines = 0;
    s.fileFailing = false;
    s.file.reset();
}

void plog::getFileName(gstr& out) {
    logState& s = state();
    gmutexLock lock(s.mutex, gtimeout::infinite);
    gstr path = s.file ? s.file->getFilePath() : gstr("");
    if (path.isNull()) path.assign("");
    out.take(path);
}

void plog::setMaximumSize(uint32_t bytes) {
    logState& s = state();
    gmutexLock lock(s.mutex, gtimeout::infinite);
    s.maxSize = bytes;
    s.warned = 0;
    if (s.file) adjustSize();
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
    if (!s.file) throw std::logic_error("file NULL in plog::adjustSize()");
    const uint32_t maxSize = s.maxSize.load();
    if (maxSize == 0) return;
    const unsigned length = s.file->getLength();
    if (length > maxSize) {
        s.warned = 0;
        s.file->trimToHalf(maxSize);
    } else if (s.sizeWarning.load() && !s.warned.load() && maxSize > 512 && length > maxSize - 512) {
        // Posted, so that the writer (any thread, holding the log) does not wait for the user.
        guiInformation(stringLogAlmostFull, 1);
        s.warned = 1;
    }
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
    plogFileNews news;
    {
        gmutexLock lock(s.mutex, gtimeout::infinite);
        news = writeFileLine(s, kind, s.lineFormat, dateText, text, gstr::emptyString);
        if (distribute && kind >= 1 && kind <= 4 && s.printer.isPrinting(utc)) {
            // The printer gets the message of the file's line as bytes, as it always has:
            // the names as the system spells them, the rest in ISO 8859-1.
            std::string printed;
            appendMessage(printed, s.lineFormat, dateText, gnamedText::withoutMarks(text));
            s.printer.printLine(printed.data(), static_cast<int32_t>(printed.size()));
        }
    }
    if (!noWindow) postWindowLine(kind, s.lineFormat, shown, text, gstr::emptyString);
    tellFileNews(news, s.lineFormat, shown);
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
    logState& s = state();
    int opened;
    {
        gmutexLock lock(s.mutex, gtimeout::infinite);
        opened = s.printer.open(device, baud, dataBits, parity, stopBits, flowControl, lineTerm, loadDelay);
    }
    if (opened) return;
    guiError(gnamedText::format(stringLogPortFailed, {gsystemName(device)}), 0);
}

void plog::startPortDelay() {
    logState& s = state();
    if (!s.printer.isEnabled()) return;
    gmutexLock lock(s.mutex, gtimeout::infinite);
    s.printer.startDelay();
}

void plog::sendPortKeepAlive() {
    logState& s = state();
    if (!s.printer.isEnabled()) return;
    gdateTime utc;
    utc.setNowUtc();
    const gstr text = shownTime(utc).toText(1);
    gmutexLock lock(s.mutex, gtimeout::infinite);
    s.printer.printLine(text.data(), text.length());
}

void plog::closePort() {
    logState& s = state();
    gmutexLock lock(s.mutex, gtimeout::infinite);
    s.printer.close();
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
    plogFileNews news;
    {
        gmutexLock lock(s.mutex, gtimeout::infinite);
        news = writeFileLine(s, kind, s.remoteFormat, shown.toText(1), station, text);
    }
    if (!windowFlag) postWindowLine(kind, s.remoteFormat, shown, station, text);
    tellFileNews(news, s.lineFormat, shown);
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
