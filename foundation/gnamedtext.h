// gnamedText: a text of the program's own (ISO 8859-1) that names things the system spells
// (a file, device or computer name, the C library's text of an error). Each such name keeps
// the system's bytes between two marks (the control characters SO and SI), put there by the
// code that inserts the name, which alone knows that it is one; the windows and the log file
// read the name in the system's spelling and every other byte as ISO 8859-1. Only this class
// makes marks: whatever else goes into a text (a user's name, a register's text, a peer's)
// has its mark bytes replaced, so a text from outside can mark nothing. Texts that leave the
// program (to other computers, the log printer) go without the marks (withoutMarks).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "foundation/gstr.h"

// A name in the system's spelling, to be marked where a text takes it.
struct gsystemName {
    explicit gsystemName(const gstr& bytes) : name(bytes) {}
    const gstr& name;
};

class gnamedText {
public:
    static constexpr char nameStart = '\x0E';  // SO
    static constexpr char nameEnd = '\x0F';    // SI
    // What a mark byte that the program did not put becomes.
    static constexpr char markReplacement = '?';

    // One text put in a format's place (^1 to ^9): the program's own text, or a name.
    class part {
    public:
        part(const gstr& text) : m_text(text), m_kind(kind::text) {}  // NOLINT: a text reads as a part
        part(gsystemName name) : m_text(name.name), m_kind(kind::name) {}  // NOLINT: as a name does
        part(const gnamedText& text) : m_text(text.m_text), m_kind(kind::named) {}  // NOLINT: and a named text
        void appendTo(std::string& out) const;

    private:
        enum class kind { text, name, named };
        const gstr& m_text;
        kind m_kind;
    };

    gnamedText() = default;
    gnamedText(const gnamedText& other) { m_text.assignFrom(other.m_text); }
    gnamedText& operator=(const gnamedText& other) {
        if (this != &other) m_text.assignFrom(other.m_text);
        return *this;
    }
    gnamedText(gnamedText&&) noexcept = default;
    gnamedText& operator=(gnamedText&&) noexcept = default;
    // The program's own text, without a name.
    explicit gnamedText(const gstr& text);
    // The format (the string table's text of that id) with ^1, ^2... replaced by the parts,
    // as gstr::substitute does.
    static gnamedText format(const gstr& format, std::initializer_list<part> parts);
    static gnamedText format(uint32_t stringId, std::initializer_list<part> parts);

    void append(part text);
    // The text's bytes, the marks in them.
    const gstr& marked() const { return m_text; }
    bool isEmpty() const { return m_text.length() == 0; }

    // The marked bytes (of a text such as marked() gives) without their marks: the names'
    // bytes as the system spells them amid the program's ISO 8859-1.
    static gstr withoutMarks(const gstr& markedText);
    // A text with its mark bytes replaced: it marks nothing.
    static gstr unmarked(const gstr& text);
    // Appends the marked bytes' characters to out in UTF-8: the program's ISO 8859-1 as it
    // is, each name as the system spells it. A mark byte without its pair reads as
    // markReplacement; so does each C1 control (U+0080 to U+009F: the bytes 0x80 to 0x9F of
    // the ISO 8859-1, or such a character in a name), which a terminal showing the log may
    // obey, and each line break past ASCII (NEL, U+2028, U+2029), which a viewer would take
    // for the end of the line. Only the reading changes: the bytes stay as they are.
    static void appendUtf8(const gstr& markedText, std::string& out);

private:
    gstr m_text{""};
};
