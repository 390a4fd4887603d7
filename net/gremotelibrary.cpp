#include "net/gremotelibrary.h"

#include <cstdint>
#include <utility>

#include "platform/thread.h"
#include "station/gimagelibrary.h"
#include "platform/awaycall.h"

namespace {

// The file system's read: the whole file, as large as memory lets it be.
std::unique_ptr<gfileBytes> readLibraryFile(const std::string& path) {
    auto bytes = std::make_unique<gfileBytes>();
    constexpr uint64_t anyLength = UINT64_MAX;
    if (gfile::readWhole(path, anyLength, *bytes).result != gwholeRead::outcome::read) return nullptr;
    return bytes;
}

}  // namespace

gremoteLibraryRead& gremoteLibraryRead::instance() {
    // Lives for the whole process: a reading thread left in a file system that does not
    // answer may still come back during the exit.
    static gremoteLibraryRead* read = new gremoteLibraryRead;
    return *read;
}

std::shared_ptr<const gfileBytes> gremoteLibraryRead::bytesOrLater(arrival later) {
    gfileName library;
    if (gimageLibrary::getFileName(library) == 0) return nullptr;
    const std::string path(library.path.view());
    readFunction reader;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        fileState& file = m_files[path];
        // What an earlier read brought is handed out at once; the file is read again all the
        // same (it may have changed since), and what changed follows.
        const std::shared_ptr<const gfileBytes> earlier = file.bytes;
        if (later) file.waiting.push_back(std::move(later));
        if (file.reading) return earlier;
        file.reading = true;
        ++m_running;
        reader = m_reader ? m_reader : readFunction(&readLibraryFile);
        // An away call: one left in a file system that never answers is named by the end.
        if (platform::AwayCall::start("library read", [this, path, reader] { readAway(path, reader); }))
            return earlier;
        file.reading = false;
        file.waiting.clear();
        --m_running;
        return earlier;
    }
}

void gremoteLibraryRead::readAway(const std::string& path, const readFunction& reader) {
    std::shared_ptr<const gfileBytes> bytes(reader(path));
    std::vector<arrival> waiting;
    bool news = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        fileState& file = m_files[path];
        file.reading = false;
        waiting.swap(file.waiting);
        // A read that failed keeps what an earlier one brought; the same bytes again are no news.
        news = bytes && (!file.bytes || file.bytes->bytes != bytes->bytes);
        if (news) file.bytes = bytes;
    }
    // Handed out holding no lock: a station takes its own locks to use them.
    if (news)
        for (const arrival& hand : waiting) hand(bytes);
    std::lock_guard<std::mutex> hold(m_lock);
    --m_running;
}

int32_t gremoteLibraryRead::readsRunning() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_running;
}

void gremoteLibraryRead::setReader(readFunction reader) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_reader = std::move(reader);
    // A read under way keeps its entry: its end finds it.
    for (auto it = m_files.begin(); it != m_files.end();) {
        if (it->second.reading) {
            it->second.bytes.reset();
            ++it;
        } else {
            it = m_files.erase(it);
        }
    }
}
