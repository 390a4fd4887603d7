// gstream: the byte channel that peers, cache files and transfers write and read through.
// Outgoing bytes are gathered in a 512-byte buffer and handed to writeRaw when it is full or
// on flush; reads go straight to readRaw. The concrete forms (socket, file, memory) decide
// where the bytes go. The encodings here are the wire and file formats, byte for byte.
#pragma once

#include <cstdint>
#include <memory>

// The longest string whose tag a reader accepts; longer ones are refused by the writer.
constexpr int32_t gstreamMaxStringLength = 32767;

// The protocol versions that changed a form: a form applies to a peer whose version
// (gstream::peerVersion) is at least the version that brought it. Each is named once, here,
// below every writer and reader that asks.
namespace gpeerSince {
constexpr uint32_t allLogKinds = 151;            // log event kinds as they are (older: mapped down)
constexpr uint32_t bumpedLocalCode = 502;        // code 36 instead of 17
constexpr uint32_t summaryFlag = 509;            // register settings form 3, with the summary flag
constexpr uint32_t modernErrorNumbers = 510;     // error numbers 104 and above in code 32
constexpr uint32_t authentication = 511;         // 52/53/54/27, header 37, salted sign-on, 54
constexpr uint32_t textTemplates = authentication;  // screen texts as templates (older: the register's name put in)
constexpr uint32_t lastAlarmValue = 512;         // a digital register's last alarm value in its full state
constexpr uint32_t curvesAndMargins = lastAlarmValue;  // a SPLINE state's bounds, a register text's margins
constexpr uint32_t reservedAfter37 = 513;
constexpr uint32_t header56 = 514;               // and the int32 control handle of code 22
constexpr uint32_t integerControlIds = header56;  // a screen control's id as an integer
constexpr uint32_t logOnlyAlarms = 515;
constexpr uint32_t stopCode = 516;               // code 81, register codes 79 and 80
constexpr uint32_t analogUnits = stopCode;       // an analog register's units and decimals
constexpr uint32_t secondName = 517;             // a user record's second name
constexpr uint32_t maskAllowed = 518;            // register settings: whether a user may mask it
constexpr uint32_t hiddenCode = 519;             // code 82 and the hidden flag in register settings
constexpr uint32_t validityWithAutoMask = 520;   // code 10 carries the invalid flag too
constexpr uint32_t infinities = 600;             // and codes 86, 87, closing empty dialog values
constexpr uint32_t digitalValueNames = infinities;  // a digital register's value names in its settings
constexpr uint32_t analogVectors = infinities;   // an analog register's element count and range flags
constexpr uint32_t newerScreenObjects = infinities;  // 3D_RECT, DIAL, GRAPH and MARKER objects
constexpr uint32_t registerTextChoices = infinities;  // a register text's value-name and choice fields
constexpr uint32_t dialogStateEnd = infinities;  // a dialog's state closed by an int32 0
constexpr uint32_t dialogCountedEntries = infinities;  // counted list entries, deleted ones, a list's width
constexpr uint32_t dialogChanges = infinities;   // a dialog's changed values after its error object
}  // namespace gpeerSince

class gstream {
public:
    static constexpr int32_t bufferSize = 512;
    static constexpr uint32_t ownVersion = 600;   // this program's protocol version

    gstream();
    // Bytes still buffered are dropped: owners flush before they let a stream go.
    virtual ~gstream();

    gstream(const gstream&) = delete;
    gstream& operator=(const gstream&) = delete;

    // The other side's protocol version; it chooses encodings for older peers.
    uint32_t peerVersion() const noexcept { return m_peerVersion; }
    void setPeerVersion(uint32_t version) noexcept { m_peerVersion = version; }

    // Buffered output.
    void write(const void* bytes, int32_t n);
    void flush();
    int32_t buffered() const noexcept { return m_used; }

    // Fixed encodings: 32-bit integers most significant byte first, reals as 23 bytes of
    // text, single bytes as themselves. Reads store the value and also return it.
    void writeInt32(int32_t value);
    void writeUInt32(uint32_t value);
    int32_t readInt32(int32_t& value);
    uint32_t readUInt32(uint32_t& value);
    void writeDouble(double value);
    double readDouble(double& value);
    void writeByte(uint8_t value) { write(&value, 1); }
    uint8_t readByte(uint8_t& value);

    // The 23-byte text of a real as writeDouble sends it to a peer of the given version.
    static void formatDouble(double value, uint32_t peerVersion, char out[23]);
    // The value of a 23-byte real text.
    static double parseDouble(const char text[23]);

    // The raw forms: pass on all n bytes, or obtain exactly n bytes, else throw fsocketError.
    virtual void writeRaw(const void* bytes, int32_t n) = 0;
    virtual void readRaw(void* bytes, int32_t n) = 0;

private:
    uint32_t m_peerVersion = ownVersion;
    std::unique_ptr<unsigned char[]> m_buffer;
    int32_t m_used = 0;
};
