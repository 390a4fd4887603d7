// gfile: the program's file (station files, the event log, the image library, cache
// files, files of station programs). An open that can ask the user to retry, a 4096-byte
// read buffer for text files (which the byte-wise line and word readers read), and
// operations that answer an error value instead of failing loudly.
// gfileName: the name and full path of a file, passed wherever a file is named.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/gstr.h"
#include "platform/file.h"

class gfileName {
public:
    gfileName() = default;
    gfileName(const gfileName& other) { *this = other; }
    gfileName& operator=(const gfileName& other) {
        if (this != &other) {
            name.assignFrom(other.name);
            path.assignFrom(other.path);
        }
        return *this;
    }

    // Asks the user for a file (mode 0 open an existing file, 1 open or create, 2 save;
    // kind selects the file type); 1 with the choice stored here, 0 when cancelled.
    int askUser(int mode, int kind, const gstr& title);

    gstr name;  // the file's name with its extension, no folder; empty when filled from a path alone
    gstr path;  // the full path: what every user of the record opens
};

// A file's bytes, read whole, with what identifies that version of the file: a station file
// is read so away from the window's thread, and parsed from memory.
struct gfileBytes {
    std::string path;                        // the full path the bytes were read from
    std::string bytes;
    std::array<unsigned char, 20> digest{};  // the file's status digest (gfile::statusDigest)
};

// What a whole read found.
struct gwholeRead {
    enum class outcome {
        read,        // the bytes are in
        notRegular,  // the name leads to a folder, a pipe, a device or a socket (kind says which)
        notOpened,   // the file did not open (cause says why)
        tooLarge,    // the file is longer than the limit; nothing was read
        failed,      // the file opened but its bytes could not be read
    };
    outcome result = outcome::failed;
    platform::FileKind kind = platform::FileKind::other;
    platform::FileOpenError cause = platform::FileOpenError::none;
};

class gfile {
public:
    gfile() = default;
    ~gfile();
    gfile(const gfile&) = delete;
    gfile& operator=(const gfile&) = delete;

    // Open modes: read an existing file (others may not write), write a new or emptied
    // file (nobody else may open it), read and write, creating the file when missing and
    // starting at its end (others may not write).
    // Appending opens as reading-and-writing does, at the end; a pipe for writing only.
    enum class openMode { read, write, readWrite, append };
    // Binary or text only decides whether the file reads through the buffer; the bytes are
    // the same.
    enum class content { text, binary };
    // When the open fails: give up, or tell the user why with Retry and Cancel (Retry
    // tries again).
    enum class onFailure { giveUp, askUser };
    // 1 opened, 0 not.
    int openRetry(const gfileName& file, openMode mode, content kind, onFailure failure);

    // Reads the whole regular file at the path, at most limit bytes, under the read share
    // rule. Anything but a regular file is refused before it is opened, and the open never
    // waits (platform::File::openRegular); a file system that does not answer can still
    // hold the call, so a caller that must not wait calls it on a thread of its own.
    static gwholeRead readWhole(const std::string& path, uint64_t limit, gfileBytes& out);
    // Tells the user why a whole read of the file failed, naming it by its bytes: what is no
    // regular file with OK, a file that did not open or read with Retry and Cancel. True
    // when the user chose Retry.
    static bool tellFailedRead(const gfileName& file, const gwholeRead& why);
    // Makes this file read the bytes, as a text file opened for reading reads its own: the
    // text readers, positions, length, path and status digest are those of the file read.
    void openBytes(gfileBytes contents);

    // Reads up to n bytes; the number read, 0 at the end of the file or on an error.
    unsigned read(void* dst, unsigned n);
    // Writes at the file's position (position explicitly first when reading too). The
    // number of bytes written: n, or fewer when the write failed part way (a full disk, a
    // size limit), lastWriteError() then telling why. Callers that need no more than a
    // try may ignore it.
    unsigned write(const void* data, unsigned n);
    // The system's error number of the last write that failed, 0 after one that did not.
    int lastWriteError() const { return m_writeError; }
    // Why the last open failed (none after one that did not).
    platform::FileOpenError lastOpenError() const { return m_openError; }
    // Tells the user why the file did not open and asks whether to retry: true for Retry.
    static bool askOpenRetry(platform::FileOpenError cause, const gfileName& file);
    // Steps back one byte (not before the start of the file).
    void unget();
    unsigned getPosition();
    unsigned getLength();
    int seek(unsigned pos);
    void seekToEnd();
    int skip(unsigned n);
    // Sets the length and moves to the end; 1, or 0 when the length could not be changed.
    int setLength(unsigned n);
    // Writes reach the system at once; there is nothing of ours to flush.
    void flush();
    // Closes the file; false when the system reported an error, which for a network file
    // system may be the refusal of writes it had taken (a full share): what was written
    // then is not kept. Closing a file that is not open is true.
    bool close();
    bool isOpen() const { return m_file.isOpen() || m_inMemory; }
    // A pipe, a socket or a terminal: the file has no position and no length of its own, and
    // its bytes come as they are written. Its reads wait for them and end where every writer
    // has gone; its position is 0, and a seek fails with nothing read ahead lost.
    bool isStream() const { return m_stream; }
    // Whether the file's length is what there is to read: a regular file (or bytes in memory),
    // not a device, whose length says nothing of what it gives.
    bool hasLength() const;

    gstr getFilePath() const;
    gfileName getFileName() const;

    // The SHA-1 of the file's status record (creation and last-write times, length, full
    // path), which identifies this version of the file. 1, or 0 when the times or the
    // length could not be read (the digest is still filled, over zeros for them).
    int statusDigest(unsigned char digest[20]);

    // --- text readers, a byte at a time
    using predicate = int (*)(char key, char byte);
    // The longest text a text reader collects (a word, a line, the bytes up to a delimiter,
    // what starts it and the delimiter it keeps included): a source whose bytes never hold
    // the delimiter (a device, a pipe, /dev/zero) would otherwise be collected until memory
    // ran out. Past it the read stops with the empty string, textTooLong() set and the rest
    // of the text still unread.
    static constexpr size_t longestText = size_t{16} * 1024 * 1024;
    // Whether the last text read stopped at longestText.
    bool textTooLong() const { return m_textTooLong; }
    static int isSpacePredicate(char key, char byte);

    // Collects bytes up to a delimiter (a byte for which predicate(key, byte) is non-zero,
    // or without a predicate the byte key) or the end of the file. A thread whose waiting
    // calls were interrupted (platform/callinterrupt.h) stops collecting as at the end of the
    // file, also on a source that never makes it wait. A firstChar other than 0
    // starts the result. The delimiter is pushed back unless consume is set and appended
    // when keepDelimiter is set. At the end of the file before any byte: a one-byte string
    // of firstChar, or the null string without one.
    gstr& readUntil(gstr& out, char key, predicate pred, int firstChar, int consume, int keepDelimiter);
    // The next line, trimmed of white space at both ends (so a carriage return before the
    // line feed goes too); the empty string for an empty line; null at the end of the file
    // when nothing at all was read.
    gstr& readLine(gstr& out);
    // The next word on the line; empty at a line feed (left unread) or at the end of the
    // file after blanks; null at the end of the file when nothing at all was read.
    gstr& readWord(gstr& out);
    // Reads past the delimiter (pushed back unless consume); 0 at the end of the file,
    // non-zero when the delimiter was found.
    int skipPast(char key, predicate pred, int consume);
    // Keeps the newest part of the file: from the first line that starts after the point
    // maxSize/2 bytes before the end (or from that point itself when no line starts after
    // it), moved to the start of the file. The file stays open, positioned at its end.
    void trimToHalf(unsigned maxSize);

private:
    struct readBuffer {
        char* data = nullptr;          // the file's own 4096 bytes, from the first refill
        unsigned pos = 0;              // next unread byte in data
        unsigned end = 0;              // valid bytes in data; 0 when the buffer is empty
        uint64_t filePos = 0;          // file position at which data was read
    };
    static constexpr unsigned bufferSize = 4096;
    static constexpr size_t keptCollectRoom = 65536;

    // The longest content openBytes takes: the read buffer counts in 32 bits.
    static constexpr uint64_t largestInMemory = 0xFFFFFFFEu;
    static bool askRetry(uint32_t message, const gfileName& file);
    static int digestOf(const platform::File& file, unsigned char digest[20]);
    void dropBuffer();
    // After bytes were taken from the buffer: an emptied buffer is dropped, so that the
    // file's own position counts again, except on a stream, whose last bytes stay for unget
    // (there is no position to step back to).
    void tookFromBuffer();
    int readByte(char& c);
    static bool isDelimiter(char key, predicate pred, char byte);
    // Reads up to the delimiter; firstChar -1 for none. 1 when the delimiter was found, 0 at
    // the end of the file, an interrupt or a text past longestText (m_textTooLong).
    int collect(gstr* out, char key, predicate pred, int firstChar, int consume, int keepDelimiter);
    bool moveTailInPlace(uint64_t start, uint64_t length);

    platform::File m_file;
    std::unique_ptr<readBuffer> m_buffer;
    // Bytes read from memory (openBytes): the buffer holds them all and is never dropped.
    bool m_inMemory = false;
    // The open file has no position (isStream).
    bool m_stream = false;
    gfileBytes m_memory;
    int m_writeError = 0;
    bool m_textTooLong = false;
    platform::FileOpenError m_openError = platform::FileOpenError::none;
    // What a text reader collects, kept with its room from one read to the next: a station
    // file is read word by word, and a fresh buffer per word costs more than the reading.
    std::string m_collected;
    // The read buffer's bytes, part of the file object: a load opens one file and reads it
    // once, and a buffer from the heap for it costs more than the reading.
    std::array<char, bufferSize> m_readBytes;
};
