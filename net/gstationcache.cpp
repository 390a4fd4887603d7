/*
 * Keeps a station body on disk per server address and turns it back into a filled mirror. Writing
 * goes from content through encode to a replaced private file; reading goes back through decode,
 * which hands out content only after the station digest and the trailing SHA-1 both match.
 * loadMirror then replays the body through a memory stream, as if it came from the peer. write and
 * read share one mutex per path, and their failures come back as plain results, with the error
 * text dropped.
 */
#include "net/gstationcache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "foundation/gdigest.h"
#include "net/gremotestation.h"
#include "net/gsocket.h"
#include "platform/filesystem.h"
#include "platform/privatefile.h"
#include "security/guserdatabase.h"

namespace gstationCache {

namespace {

// One lock per cache path: two stations of one address may write the same file.
std::mutex& pathLock(const std::string& path) {
    // mapLock guards only the lookup. Entries are never erased, so the returned reference stays
    // valid after mapLock is released.
    static std::mutex mapLock;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> hold(mapLock);
    auto& slot = locks[path];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// The low byte goes first: 0x01020304 is stored as 04 03 02 01, where putBig stores 01 02 03 04.
void putLittle(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putBig(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::string folder() { return guserDatabase::dataFolder() + "/ORVANT Cache"; }

std::string fileName(uint32_t addressNetworkOrder) {
    return folder() + "/" + std::string(gaddressText(addressNetworkOrder).view()) + ".orvant-cacheFile";
}

bool createFolder() {
    const std::string path = folder();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return platform::makeFolders(path);
    return S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK) == 0;
}

std::vector<uint8_t> encode(const uint8_t digest[gpeer::digestSize], const content& c) {
    std::vector<uint8_t> out(digest, digest + gpeer::digestSize);
    putLittle(out, c.version);
    putBig(out, c.itemCount);
    out.insert(out.end(), c.body.begin(), c.body.end());
    uint8_t check[checkSize];
    // The check covers everything before it, so it must be computed before it is appended; decode
    // hashes the same span.
    gsha1().CalculateDigest(check, out.data(), out.size());
    out.insert(out.end(), check, check + checkSize);
    return out;
}

int decode(const std::vector<uint8_t>& bytes, const uint8_t digest[gpeer::digestSize], content& out) {
    // Also keeps the subtraction below from wrapping. With a 20-byte digest the minimum is 28 + 20
    // = 48 bytes, which decodes to an empty body.
    if (bytes.size() < static_cast<size_t>(headerSize + checkSize)) return 0;
    if (std::memcmp(bytes.data(), digest, gpeer::digestSize) != 0) return 0;
    const size_t checked = bytes.size() - checkSize;
    uint8_t check[checkSize];
    gsha1().CalculateDigest(check, bytes.data(), checked);
    if (std::memcmp(check, bytes.data() + checked, checkSize) != 0) return 0;
    const uint8_t* p = bytes.data() + gpeer::digestSize;
    out.version = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    out.itemCount = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | uint32_t(p[7]);
    out.body.assign(bytes.begin() + headerSize, bytes.begin() + static_cast<std::ptrdiff_t>(checked));
    return 1;
}

bool write(uint32_t addressNetworkOrder, const uint8_t digest[gpeer::digestSize], const content& c) {
    if (!createFolder()) return false;
    const std::string path = fileName(addressNetworkOrder);
    std::lock_guard<std::mutex> hold(pathLock(path));
    std::string error;
    return platform::replacePrivateFile(path, encode(digest, c), error);
}

int read(uint32_t addressNetworkOrder, const uint8_t digest[gpeer::digestSize], content& out) {
    const std::string path = fileName(addressNetworkOrder);
    std::vector<uint8_t> bytes;
    std::string error;
    {
        // The lock ends with the file read, so hashing a large body in decode does not hold up a
        // writer of the same path.
        std::lock_guard<std::mutex> hold(pathLock(path));
        if (platform::readPrivateFile(path, maximumFileSize, bytes, error) != platform::PrivateReadResult::read) return 0;
    }
    return decode(bytes, digest, out);
}

int loadMirror(gremoteStationMirror& mirror, const content& c) {
    try {
        gcacheFileStream file(c.body);
        file.setPeerVersion(c.version);
        mirror.receptionRange = static_cast<int32_t>(c.itemCount);
        // readBody takes the body's first byte as an argument, so it is consumed here; an empty
        // body already throws at this point.
        const uint8_t first = gpeer::readByte(file);
        mirror.readBody(file, true, first);
        return 1;
    } catch (const fsocketError&) {
        // readBody may have filled part of the mirror before the throw.
        mirror.clear();
        mirror.receptionPosition = 0;
        return 0;
    }
}

}  // namespace gstationCache

void gcacheFileStream::writeRaw(const void*, int32_t) { throw std::logic_error("gcacheFileStream is read-only"); }

void gcacheFileStream::readRaw(void* bytes, int32_t n) {
    if (n <= 0) return;
    // m_position never passes the size, so this subtraction cannot wrap. With 10 bytes, position 8
    // and n = 4, 2 < 4 throws, and nothing is copied.
    if (m_bytes.size() - m_position < static_cast<size_t>(n)) {
        m_position = m_bytes.size();
        throw fsocketError(fsocketError::shortFileRead);
    }
    std::memcpy(bytes, m_bytes.data() + m_position, static_cast<size_t>(n));
    m_position += static_cast<size_t>(n);
}

void grecordingStream::writeRaw(const void*, int32_t) { throw std::logic_error("grecordingStream is read-only"); }

void grecordingStream::readRaw(void* bytes, int32_t n) {
    if (n <= 0) return;
    // If the source throws, nothing of this read is recorded.
    m_source.readRaw(bytes, n);
    const auto* b = static_cast<const uint8_t*>(bytes);
    recorded.insert(recorded.end(), b, b + n);
}
