// gstr: the byte string of the whole system. It may hold any byte (NUL included), keeps
// a NUL after its last byte, has no spare capacity, and tells a null string (no buffer)
// from an empty one. Beside storage it carries the value-list reader, the typed value
// parsers, message substitution and the escaped and hexadecimal renderings.
#pragma once

#include <cstdint>
#include <string_view>

class gstream;

class gstr {
public:
    gstr() noexcept = default;
    explicit gstr(const char* text);          // a copy of C text; null text gives a null string
    gstr(const char* bytes, int32_t n);       // a copy of n bytes
    explicit gstr(std::string_view bytes);
    ~gstr() {
        if (m_data && m_data != s_emptyText) delete[] m_data;
    }

    // Copies are explicit (assignFrom, assign); moving hands the buffer over.
    gstr(const gstr&) = delete;
    gstr& operator=(const gstr&) = delete;
    gstr(gstr&& other) noexcept;
    gstr& operator=(gstr&& other) noexcept;

    static const gstr nullString;
    static const gstr emptyString;

    // --- access
    bool isNull() const noexcept { return m_data == nullptr; }
    int32_t length() const noexcept { return m_length; }
    // The bytes; for a null string a pointer to a static empty text, so that it can
    // always be read as C text.
    const char* data() const noexcept { return m_data ? m_data : ""; }
    char* buffer() noexcept { return m_data; }   // writable bytes, null for a null string
    const char* c_str() const noexcept { return data(); }
    char operator[](int32_t i) const noexcept { return m_data[i]; }
    char& operator[](int32_t i) noexcept { return m_data[i]; }
    std::string_view view() const noexcept { return {data(), static_cast<size_t>(m_length)}; }
    bool operator==(const gstr& other) const noexcept { return compare(other) == 0 && isNull() == other.isNull(); }
    bool operator==(std::string_view other) const noexcept { return !isNull() && view() == other; }

    // --- storage and transfer
    void setLength(int32_t n);
    int32_t append(const char* bytes, int32_t n);
    int32_t append(const gstr& other) { return append(other.data(), other.length()); }
    int32_t append(const char* text);                    // C text
    int32_t appendChar(char c) { return append(&c, 1); }
    void assign(const char* bytes, int32_t n);
    void assign(const char* text);                       // C text; null text gives a null string
    void assignFrom(const gstr& other);
    gstr& moveTo(gstr& out) noexcept;
    void take(gstr& released) noexcept;
    void loadString(uint32_t id);

    // --- building text
    void appendInt(int32_t value);
    void appendUnsigned(uint32_t value);
    void appendHexByte(uint32_t value);
    void toHexBytes(const gstr& source);
    int fromHexBytes(const gstr& text);
    void appendEscapedChar(unsigned char byte);
    void appendEscaped(const gstr& source, int quoted);
    void quote(const char* bytes, int32_t n);

    // --- editing and conversion
    void trim();
    void replaceChar(char c, const gstr& replacement);
    void toPrintableAscii();
    int isPrintable() const;

    // --- comparison
    int compare(const gstr& other) const noexcept;
    int compareNoCase(const gstr& other) const noexcept;

    // --- substitution
    void substitute(const gstr& format, const gstr& a1 = emptyString, const gstr& a2 = emptyString,
                    const gstr& a3 = emptyString, const gstr& a4 = emptyString,
                    const gstr& a5 = emptyString, const gstr& a6 = emptyString,
                    const gstr& a7 = emptyString, const gstr& a8 = emptyString,
                    const gstr& a9 = emptyString, const gstr& a0 = emptyString);
    void substituteNumber(const gstr& format, int32_t number, const gstr& a2 = emptyString,
                          const gstr& a3 = emptyString, const gstr& a4 = emptyString,
                          const gstr& a5 = emptyString, const gstr& a6 = emptyString,
                          const gstr& a7 = emptyString, const gstr& a8 = emptyString,
                          const gstr& a9 = emptyString, const gstr& a0 = emptyString);
    int substitutePercent(const gstr& format, const gstr& argument);

    // --- value lists
    int readToken(const char* text, const char** end, int whole = 0);
    static int interpretBackslashEscapeSequence(const char*& cursor, unsigned char& out);
    int parseSingleValue(const char* text, int whole = 0);

    // --- stream form (tag and bytes); see gstream.h
    void writeTo(gstream& stream) const;
    int readFrom(gstream& stream, int throwOnError = 1);

private:
    // The shared empty string's buffer: a static one-byte text, never freed or written.
    struct StaticEmpty {};
    static char s_emptyText[1];
    constexpr gstr(StaticEmpty) noexcept : m_data(s_emptyText), m_length(0) {}
    // Whether the buffer is this string's own (not null, not the shared empty text).
    bool ownsBuffer() const noexcept { return m_data && m_data != s_emptyText; }

    char* m_data = nullptr;
    int32_t m_length = 0;
    int32_t m_capacity = 0;   // the bytes an own buffer holds before its NUL; at least m_length
};

// Typed value-list parsers: 0 error, 1 the value ended the text, 2 a comma follows.
// The whole-text form checks what follows the value; the prefix form also gives the
// position after the comma (or at the end of the text).
int gparseAtEnd(const char* text);
int gparseSeparator(const char* text, const char** end);

int gparseInt32(const char* text, int32_t& value);
int gparseInt32Prefix(const char* text, const char** end, int32_t& value);
int gparseUInt32(const char* text, uint32_t& value);
int gparseUInt32Prefix(const char* text, const char** end, uint32_t& value);
int gparseInt16(const char* text, int16_t& value);
int gparseInt16Prefix(const char* text, const char** end, int16_t& value);
int gparseUInt16(const char* text, uint16_t& value);
int gparseUInt16Prefix(const char* text, const char** end, uint16_t& value);
int gparseReal(const char* text, double& value);
int gparseRealPrefix(const char* text, const char** end, double& value);
int gparseIpAddress(const char* text, uint32_t& address, int hostOnly = 0);
int gparseIpAddressPrefix(const char* text, const char** end, uint32_t& address, int hostOnly = 0);
int gparseKeywordId(const char* text, int& id);
int gparseKeywordIdPrefix(const char* text, const char** end, int& id);

// The station keyword table lives with the station file. It installs its lookup here at
// start-up so that the keyword parsers above can reach it; the lookup answers the
// keyword's id, or -1 when the word names no keyword. With nothing installed no word
// is a keyword.
using gkeywordLookupFunction = int (*)(const gstr& word);
void gsetKeywordLookup(gkeywordLookupFunction lookup);

// C-locale character classes; bytes 0x80 to 0xFF belong to no class.
inline bool gisSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
inline bool gisDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool gisXDigit(unsigned char c) {
    return gisDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool gisPrint(unsigned char c) { return c >= 0x20 && c <= 0x7E; }
inline unsigned char gtoUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 0x20 : c; }
