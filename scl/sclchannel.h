// The numbered channels of a task: files and TCP connections that a control program opens
// with OPEN or CONNECT and reads and writes by number. A channel belongs to the task that
// opened it; the task's table closes what is still open when the task ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/gfile.h"
#include "foundation/gstr.h"

class sclTask;

// The answer of a channel operation: done, or the number of the sclError the statement
// throws.
constexpr int32_t sclChannelDone = 147;

class sclChannel {
public:
    explicit sclChannel(uint32_t number) : m_number(number) {}
    virtual ~sclChannel() = default;
    sclChannel(const sclChannel&) = delete;
    sclChannel& operator=(const sclChannel&) = delete;

    uint32_t getNumber() const noexcept { return m_number; }
    virtual void close() = 0;
    virtual int32_t write(const gstr& bytes) = 0;
    // A line (length 0) or up to length bytes; count bounds the attempts where reading waits.
    virtual int32_t read(sclTask& task, gstr& out, uint32_t length, uint32_t count) = 0;
    virtual int32_t getLength(uint32_t& out) = 0;
    virtual int32_t getPosition(uint32_t& out) = 0;
    virtual int32_t setPosition(uint32_t position) = 0;
    virtual int32_t limitLength(uint32_t length) = 0;

private:
    uint32_t m_number;
};

// The open channels of one task by number; files and connections share the numbers.
class sclChannelTable {
public:
    ~sclChannelTable();
    sclChannel* find(uint32_t number) const;
    // False (and the channel left to the caller) when the number is taken.
    bool insert(std::unique_ptr<sclChannel>& channel);
    // Takes the channel out of the table and answers it.
    std::unique_ptr<sclChannel> remove(uint32_t number);

private:
    std::map<uint32_t, std::unique_ptr<sclChannel>> m_channels;
};

// How OPEN's file is opened and how its lines end.
enum class sclFileAccess { read = 0, write = 1, append = 2 };
enum class sclLineEnd { carriageReturn = 0, lineFeed = 1 };

class sclFileChannel : public sclChannel {
public:
    sclFileChannel(uint32_t number, sclFileAccess access, sclLineEnd lineEnd)
        : sclChannel(number), m_access(access), m_lineEnd(lineEnd) {}

    // Opens the file the program named (see sclResolveProgramFile); 1 when it opened.
    int open(const gstr& name);

    void close() override { m_file.close(); }
    int32_t write(const gstr& bytes) override;
    int32_t read(sclTask& task, gstr& out, uint32_t length, uint32_t count) override;
    int32_t getLength(uint32_t& out) override;
    int32_t getPosition(uint32_t& out) override;
    int32_t setPosition(uint32_t position) override;
    int32_t limitLength(uint32_t length) override;

private:
    // Writes the bytes; a failure (a full disk, a pipe whose reader has gone) goes to the log
    // once, until a write succeeds again. The program is not told: it goes on.
    void writeBytes(const char* bytes, unsigned size);

    // A read of a stream by length takes its bytes in pieces of this size, so that the room
    // it holds follows what has come rather than what the program asked for.
    static constexpr size_t streamPiece = 65536;

    gfile m_file;
    sclFileAccess m_access;
    sclLineEnd m_lineEnd;
    bool m_writeFailureSaid = false;
};

// The full path of a file a program names, with every symbolic link on the way resolved.
// A relative name is taken from the data folder, the one folder programs may write into:
// empty when the name cannot be used, or when writing is asked for and the path lies
// outside the data folder (through "..", an absolute name or a link).
std::string sclResolveProgramFile(const gstr& name, bool forWriting);
