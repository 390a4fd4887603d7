// The station cache file: a copy of a remote station's body kept per server address, so that
// a later connect can skip the transfer while the server's station digest is unchanged.
// Layout: the 20-byte station digest, the body's protocol version (32-bit little-endian),
// the server's item count (32-bit big-endian), then the body exactly as it arrived (its
// picture block first). The file is replaced whole through a temporary file and a rename,
// under a lock per path, so a reader meets the old copy or the new one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/gstream.h"
#include "net/gpeerprotocol.h"

class gremoteStationMirror;

namespace gstationCache {

constexpr int32_t headerSize = gpeer::digestSize + 8;
constexpr int32_t checkSize = 20;
// No honest station body is larger; a bigger file is not read.
constexpr size_t maximumFileSize = 256u * 1024u * 1024u;

// The folder of the cache files, in the program's data folder.
std::string folder();
// The file of a server address (network order): "a.b.c.d.orvant-cacheFile" in the folder.
std::string fileName(uint32_t addressNetworkOrder);
// Makes the folder when missing; true when it is a writable folder afterwards.
bool createFolder();

struct content {
    uint32_t version = 0;     // the body's protocol version
    uint32_t itemCount = 0;
    std::vector<uint8_t> body;
};

// The file's bytes for that content.
std::vector<uint8_t> encode(const uint8_t digest[gpeer::digestSize], const content& c);
// 1 when the bytes hold a whole header of that digest and their check digest matches;
// the content then goes to out.
int decode(const std::vector<uint8_t>& bytes, const uint8_t digest[gpeer::digestSize], content& out);

// Writes the cache file of the address; false when the folder or the file cannot be
// written (no cache is then kept; nothing is reported).
bool write(uint32_t addressNetworkOrder, const uint8_t digest[gpeer::digestSize], const content& c);
// Reads the cache file of the address: 1 when it exists and holds that digest.
int read(uint32_t addressNetworkOrder, const uint8_t digest[gpeer::digestSize], content& out);

// Fills the mirror from a cache file's content (pictures included); 1 on success. A short
// or malformed body leaves the mirror empty and answers 0.
int loadMirror(gremoteStationMirror& mirror, const content& c);

}  // namespace gstationCache

// A stream that reads from bytes in memory; reading past their end throws fsocketError 13
// (a short file). Writing is refused.
class gcacheFileStream : public gstream {
public:
    explicit gcacheFileStream(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    void writeRaw(const void*, int32_t) override;
    void readRaw(void* bytes, int32_t n) override;

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_position = 0;
};

// A stream that reads from another and keeps every byte it read (a station body being
// received, for its cache file).
class grecordingStream : public gstream {
public:
    explicit grecordingStream(gstream& source) : m_source(source) { setPeerVersion(source.peerVersion()); }
    void writeRaw(const void*, int32_t) override;
    void readRaw(void* bytes, int32_t n) override;
    std::vector<uint8_t> recorded;

private:
    gstream& m_source;
};
