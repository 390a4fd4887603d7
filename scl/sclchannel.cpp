#include "scl/sclchannel.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/gnamedtext.h"
#include "foundation/plog.h"
#include "platform/callinterrupt.h"
#include "resources/stringids.h"
#include "scl/sclkeyword.h"
#include "security/guserdatabase.h"

// --- the table

sclChannelTable::~sclChannelTable() {
    for (auto& [number, channel] : m_channels) channel->close();
}

sclChannel* sclChannelTable::find(uint32_t number) const {
    auto it = m_channels.find(number);
    return it == m_channels.end() ? nullptr : it->second.get();
}

bool sclChannelTable::insert(std::unique_ptr<sclChannel>& channel) {
    auto [it, added] = m_channels.try_emplace(channel->getNumber());
    if (added) it->second = std::move(channel);
    return added;
}

std::unique_ptr<sclChannel> sclChannelTable::remove(uint32_t number) {
    auto it = m_channels.find(number);
    if (it == m_channels.end()) return nullptr;
    std::unique_ptr<sclChannel> channel = std::move(it->second);
    m_channels.erase(it);
    return channel;
}

// --- where a program's files are

std::string sclResolveProgramFile(const gstr& name, bool forWriting) {
    namespace fs = std::filesystem;
    if (name.length() == 0 || std::memchr(name.data(), 0, static_cast<size_t>(name.length()))) return {};
    std::error_code error;
    const fs::path data = fs::weakly_canonical(fs::path(guserDatabase::dataFolder()), error);
    if (error) return {};
    const fs::path given{std::string(name.view())};
    const fs::path resolved = fs::weakly_canonical(given.is_absolute() ? given : data / given, error);
    if (error) return {};
    if (forWriting) {
        const fs::path inside = resolved.lexically_relative(data);
        if (inside.empty() || *inside.begin() == ".." || inside == ".") return {};
        // A link left dangling at the end would be followed by the open to wherever it points.
        if (fs::is_symlink(fs::symlink_status(resolved, error))) return {};
    }
    return resolved.string();
}

// --- file channels

// A line read from a file is held to the limit of the program's strings.
static_assert(gfile::longestText == static_cast<size_t>(sclMaxStringLength));

int sclFileChannel::open(const gstr& name) {
    const std::string path = sclResolveProgramFile(name, m_access != sclFileAccess::read);
    if (path.empty()) return 0;
    gfileName file;
    file.path.assign(path.data(), static_cast<int32_t>(path.size()));
    const gfile::openMode mode = m_access == sclFileAccess::read    ? gfile::openMode::read
                                 : m_access == sclFileAccess::write ? gfile::openMode::write
                                                                    : gfile::openMode::append;
    return m_file.openRetry(file, mode, gfile::content::text, gfile::onFailure::giveUp);
}

int32_t sclFileChannel::write(const gstr& bytes) {
    if (m_access == sclFileAccess::read) return sclErrorFileWasOpenedForReadingOnly;
    // Bytes read ahead into the buffer must not move where the write lands.
    if (m_access == sclFileAccess::append) m_file.seek(m_file.getPosition());
    if (m_lineEnd == sclLineEnd::lineFeed) {
        gstr converted;
        converted.assignFrom(bytes);
        for (int32_t i = 0; i < converted.length(); ++i)
            if (converted[i] == '\r') converted[i] = '\n';
        writeBytes(converted.data(), static_cast<unsigned>(converted.length()));
    } else {
        writeBytes(bytes.data(), static_cast<unsigned>(bytes.length()));
    }
    return sclChannelDone;
}

void sclFileChannel::writeBytes(const char* bytes, unsigned size) {
    if (m_file.write(bytes, size) == size) {
        m_writeFailureSaid = false;
        return;
    }
    // A write the kill interrupted is no failure of the file: the control ends at its next word.
    if (m_writeFailureSaid || platform::callsInterrupted()) return;
    m_writeFailureSaid = true;
    const std::string reason = std::system_category().message(m_file.lastWriteError());
    plog::write(gnamedText::format(stringProgramFileNotWritten,
                                   {gsystemName(m_file.getFilePath()), gsystemName(gstr(std::string_view(reason)))}),
                plog::kindFailure, plog::window::shown, plog::reach::distributed);
}

int32_t sclFileChannel::read(sclTask&, gstr& out, uint32_t length, uint32_t) {
    if (length == 0) {
        // A line that never ends (a device, a pipe whose lines end otherwise) stops at the limit
        // of the program's strings, as a read by length past it does.
        m_file.readUntil(out, m_lineEnd == sclLineEnd::lineFeed ? '\n' : '\r', nullptr, 0, 1, 1);
        if (m_file.textTooLong()) return sclErrorOverflow;
        if (out.isNull()) out.assignFrom(gstr::emptyString);
    } else if (!m_file.hasLength()) {
        // A pipe, a terminal or a device says nothing of what is still to come: the text grows
        // with what arrives, up to the length (within the limit of the program's strings, as
        // INPUT# sees to) or the writers' end.
        std::string received;
        while (received.size() < length) {
            const size_t had = received.size();
            const unsigned want = static_cast<unsigned>(std::min<size_t>(streamPiece, length - had));
            received.resize(had + want);
            const unsigned got = m_file.read(received.data() + had, want);
            received.resize(had + got);
            if (got < want) break;
        }
        out.assign(received.data(), static_cast<int32_t>(received.size()));
    } else {
        // No more room than the file still holds, whatever length the program asked for.
        const unsigned position = m_file.getPosition(), size = m_file.getLength();
        const unsigned rest = size > position ? size - position : 0;
        out.setLength(static_cast<int32_t>(std::min<uint32_t>({length, rest, INT32_MAX})));
        const unsigned got = m_file.read(out.buffer(), static_cast<unsigned>(out.length()));
        out.setLength(static_cast<int32_t>(got));
    }
    if (m_lineEnd == sclLineEnd::lineFeed)
        for (int32_t i = 0; i < out.length(); ++i)
            if (out[i] == '\n') out[i] = '\r';
    return sclChannelDone;
}

int32_t sclFileChannel::getLength(uint32_t& out) {
    out = m_file.getLength();
    return sclChannelDone;
}

int32_t sclFileChannel::getPosition(uint32_t& out) {
    out = m_file.getPosition();
    return sclChannelDone;
}

int32_t sclFileChannel::setPosition(uint32_t position) {
    if (!m_file.seek(position)) m_file.seekToEnd();
    return sclChannelDone;
}

int32_t sclFileChannel::limitLength(uint32_t length) {
    if (m_access == sclFileAccess::read) return sclErrorFileWasOpenedForReadingOnly;
    if (length < m_file.getLength()) m_file.trimToHalf(length);
    return sclChannelDone;
}
