// plog: the station's event log. One process-wide text file gets a line per event (kind
// letter, local date and time, text); the same write prints important events on the log
// printer, copies the line to the log window and sends the event to the computers that
// follow this station. Any thread may write, and no write waits on the file or the
// printer: each is written by a thread of its own behind a bounded queue, in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/gstr.h"

class gdateTime;
class gfileName;
class gnamedText;
class gstream;

// A receiver of the log's events on other computers. The networking layer registers one
// (its server's connection list) and sends each event as a log record (plog::sendRecord)
// to every connection that follows this station, under its own locks. The log calls it
// after releasing its own mutex, so a sink may log in turn.
class plogRecordSink {
public:
    virtual ~plogRecordSink() = default;
    virtual void sendLogRecord(const gdateTime& utc, const gstr& text, int kind, int noWindow) = 0;
};

// The log printer's line settings as stored under "Settings\LogPort".
struct plogPortSettings {
    int enable = 0;
    gstr devicePath{"COM1"};
    int baudRate = 9600;
    int dataBits = 8;
    int parity = 0;
    int stopBits = 1;
    int flowControl = 0;
    int lineTerm = 1;             // 1 CR, 2 LF, 3 CR LF
    uint32_t loadDelay = 60000;   // milliseconds after a station load before printing resumes
    int dummyInterval = -1;       // milliseconds between time stamps; -1 none
};

class plog {
public:
    plog() = delete;

    static constexpr uint32_t defaultMaximumSize = 2097152;
    // The most the log keeps, in bytes, of the lines its file does not take (a full disk,
    // a size limit): kept in order and written before any newer line once the file takes
    // lines again. Lines beyond it are counted (the alarms among them apart), and the count
    // is entered in their place. The log's own notices about its file are kept whatever
    // the room, each where its time puts it.
    static constexpr size_t heldBytesLimit = 1048576;
    // How long the log waits for its file (an open, a write) before it says that the file
    // does not answer; also how long the close and a change wait for lines still queued.
    static constexpr std::chrono::milliseconds answerLimit{3000};
    static constexpr int kindCount = 14;
    // The kinds this program gives its own events (kinds 8 to 13 arrive only from other
    // computers).
    enum : int {
        kindPlain = 0,
        kindAlarm = 1,         // a register's active condition
        kindClear = 2,         // a register's condition ending
        kindAcknowledged = 3,
        kindMasked = 4,
        kindFailure = 5,       // a device or line that stops answering or cannot be reached
        kindRecovery = 6,      // one that answers again
        kindStation = 7,       // a station opened or closed
    };
    // The letter of each event kind in the file; the kind is also the window's colour code.
    static constexpr char kindLetters[] = "NRGYNRGBRGBCMY";

    // --- the file
    // Whether an open that fails asks the user to retry: not where no box can show (the
    // display has gone).
    enum class question { askRetry, none };
    // 1 when the file opened (the user may have been asked to retry), 0 when not. The open
    // runs on a thread of its own: a file that does not answer within answerLimit is not
    // opened (the user may retry), and its open is left to end on its own.
    static int open(const gfileName& path, question onFailure = question::askRetry);
    // What an open for a start that goes on whatever its file does found.
    enum class startOpen { opened, failed, held };
    // As open (a failure that answered asks to retry), but a file that does not answer within
    // answerLimit asks nothing: the log then holds its lines for it, as it holds those of a
    // file that does not take them (heldBytesLimit), says once that it did not answer (log
    // window, status bar, printer, and the file in its turn), and answers held. The lines go
    // to the first file that opens after it (openHeld, or open); close lets them go.
    static startOpen openOrHold(const gfileName& path);
    // While the log holds lines for a file that did not open: opens that one (an open of it
    // still out is waited for again), asking as open does; 1 when it opened and took the
    // held lines. 0 when it did not (the lines are still held), or when no lines are held
    // any more (another file opened meanwhile: that one has them).
    static int openHeld(const gfileName& path);
    // Whether the log holds lines for a file that did not open.
    static bool holdsLines();
    // Holds the lines for a file not known yet (the settings that name it have not answered):
    // they go to the first file that opens after it (openHeld, or open), as openOrHold's do.
    static void holdForUnknownFile();
    // Opens the new file before giving up the old one: 0 keeps logging to the old file.
    static int change(const gfileName& path);
    // Waits at most answerLimit for the lines queued, then gives the file up; what it did
    // not take is said on the error output (how many lines, which file). A writer still in
    // a call keeps its own file until the call returns.
    static void close();
    // Waits at most limit until the file and the printer have been handed what was queued
    // (a file that failed waits for the next line to be tried again): true then.
    static bool flush(std::chrono::milliseconds limit);
    static void getFileName(gstr& out);
    static void setMaximumSize(uint32_t bytes);
    static uint32_t getMaximumSize();
    static void setSizeWarning(int flag);
    static int getSizeWarning();

    // Whether an event is shown in the log windows (here and at other computers), and
    // whether it goes on to the printer and other computers or stays in this file.
    enum class window { shown, hidden };
    enum class reach { local, distributed };
    // Appends one event. A file that does not take the line, or does not answer within
    // answerLimit, is told once in the log window, the status bar and on the printer; its
    // lines are then kept (heldBytesLimit) and written in order when it takes lines again,
    // a cut line completed first. Control characters in
    // the text become "?" in every copy, so that a text from outside cannot start lines of
    // its own. With no file open the event still reaches the printer, the window and other
    // computers. A kind outside 0 to 13 is taken as 0. The file is UTF-8: the text's
    // ISO 8859-1 and, for a gnamedText, its names in the system's spelling, each read so
    // (the log window reads the line the same way); the printer and other computers get
    // the bytes without the marks.
    static void write(const gstr& text, int kind, window shownIn, reach spread);
    static void write(const gnamedText& text, int kind, window shownIn, reach spread);
    // Has the writer keep the file below the size limit (and warn near it).
    static void adjustSize();

    // --- the printer
    // Opens the printer's serial line on the printer's thread, returning at once: a line that
    // does not open within answerLimit is told not to answer (below), one that fails is told
    // in a box (posted) and the printer stays disabled. A
    // printer that takes nothing of a waiting line for answerLimit (held by its flow
    // control, its line hung up) is told once, naming the port, in the file, the log window
    // and the status bar; its lines are kept meanwhile (a line that hung up is opened again
    // until its device returns) and printed once it takes them again.
    static void openPort(const gstr& device, int baud, int dataBits, int parity, int stopBits, int flowControl,
                         int lineTerm, uint32_t loadDelay);
    // Holds printing back for the load delay after a station has been loaded.
    static void startPortDelay();
    // Sends the current date and time to the printer.
    static void sendPortKeepAlive();
    // Releases the printer's line (at exit), waiting at most answerLimit for the lines
    // queued, whatever the line does; those not printed are said on the error output.
    static void closePort();
    static int isPortEnabled();
    // Lines for the printer that were not printed (refused by a full queue, left at the
    // close) since the port was opened.
    static uint32_t portFailedWrites();
    // The stored printer settings, with the defaults for missing values.
    static plogPortSettings readPortSettings();

    // --- other computers
    // Writes one log record (message 12); the caller flushes. A text too long for the
    // stream's string form is sent cut to the longest one.
    static void sendRecord(gstream& stream, const gdateTime& utc, const gstr& text, int kind, int noWindow);
    // Reads a log record after its code byte and enters it in the local log under the
    // station's name; a bad record throws the stream's protocol error. Control characters
    // in the received text and in the name become "?" (printableText), and an unknown kind is entered as kind 0, so that a
    // peer cannot start lines of its own in our file.
    static void writeRemoteRecord(gstream& stream, const gstr& stationName);
    // A text of the program's own (a station's name) as the log's lines have it: each
    // control character (C0 and DEL, a name's marks among them) and each line break past
    // ASCII in UTF-8 (NEL, U+2028, U+2029) as "?"; where the line is read, its C1 controls
    // (the bytes 0x80 to 0x9F, NEL among them) read as "?" too (gnamedText::appendUtf8),
    // as every text's do. The windows show a station's name by
    // the same rule (gui::stationName), so that it reads one way wherever it shows.
    static gstr printableText(const gstr& text);
    // The receivers of distributed events; the log keeps a share of each until removed,
    // so a sink removed during a send stays alive until that send ends.
    static void addRecordSink(std::shared_ptr<plogRecordSink> sink);
    static void removeRecordSink(const plogRecordSink* sink);
};
