// The local image library's file as the remote stations that bring no pictures of their own
// show it. A connection's thread never reads that file (it may lie on a file system that
// stops answering, and the station would then neither show nor let the end go by): it takes
// the bytes a read has already brought, or none (the built-in picture), and goes on at once.
// A thread of the reader's own reads the file, one read per file at a time, and hands the
// bytes to every station that waited for them when the read answers. Nobody waits for that
// thread: the end leaves it, and the program ends without freeing what it uses.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/gfile.h"

class gremoteLibraryRead {
public:
    // What a station is handed when the read of its library answers, in the reading thread.
    using arrival = std::function<void(const std::shared_ptr<const gfileBytes>& bytes)>;
    // How a file is read: its bytes, or null when it was not read (tests give their own).
    using readFunction = std::function<std::unique_ptr<gfileBytes>(const std::string& path)>;

    static gremoteLibraryRead& instance();

    // The bytes of the library named now that an earlier read brought (null: none yet). A
    // read of it starts unless one is under way, and `later` is handed the bytes it brings
    // when they differ from those (never when it fails, or when no library is named).
    std::shared_ptr<const gfileBytes> bytesOrLater(arrival later);
    // The reading threads still running (one waits in a file system that does not answer).
    int32_t readsRunning();

    // Tests: the read, and what earlier reads brought forgotten. Null: the file system's.
    void setReader(readFunction reader);

private:
    gremoteLibraryRead() = default;
    struct fileState {
        bool reading = false;
        std::shared_ptr<const gfileBytes> bytes;
        std::vector<arrival> waiting;
    };
    // The reading thread's work: reads the file, keeps and hands out what it brought.
    void readAway(const std::string& path, const readFunction& reader);

    std::mutex m_lock;
    // By the path of the library file.
    std::map<std::string, fileState> m_files;
    readFunction m_reader;
    int32_t m_running = 0;
};
