#include "app/controls/guitext.h"

#include <QAction>
#include <QByteArray>
#include <QFile>
#include <QLineEdit>
#include <algorithm>

#include "foundation/gstringtable.h"
#include "foundation/guiservices.h"
#include "resources/stringids.h"

namespace {

// The last character of ISO 8859-1.
constexpr char16_t lastLatin1Character = 0xFF;

// The well-formed byte sequences of UTF-8 as the Unicode standard tables them: a sequence
// is well-formed when each of its bytes lies in the range its row gives that byte. Any
// other (an overlong form, a surrogate, a code point past U+10FFFF, a byte out of place, a
// sequence cut short) is none.
struct utf8Sequence {
    int length;
    struct range {
        unsigned char low, high;
    } bytes[4];
};
constexpr utf8Sequence wellFormedUtf8[] = {
    {1, {{0x00, 0x7F}}},
    {2, {{0xC2, 0xDF}, {0x80, 0xBF}}},
    {3, {{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}}},
    {3, {{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {3, {{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}}},
    {3, {{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {4, {{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {4, {{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {4, {{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
};

// The length of the well-formed UTF-8 sequence at bytes[0] (at most n bytes), or 0 when
// the bytes there are none.
int utf8SequenceLength(const unsigned char* bytes, qsizetype n) {
    for (const utf8Sequence& row : wellFormedUtf8) {
        if (bytes[0] < row.bytes[0].low || bytes[0] > row.bytes[0].high) continue;
        if (n < row.length) return 0;
        for (int i = 1; i < row.length; ++i) {
            if (bytes[i] < row.bytes[i].low || bytes[i] > row.bytes[i].high) return 0;
        }
        return row.length;
    }
    return 0;
}

}  // namespace

namespace gui {

gstr toLatin1(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return gstr(bytes.constData(), static_cast<int32_t>(bytes.size()));
}

bool holdsOutsideLatin1(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > lastLatin1Character; });
}

bool refusedOutsideLatin1(std::span<QLineEdit* const> fields) {
    for (QLineEdit* field : fields) {
        if (!holdsOutsideLatin1(field->text())) continue;
        showTableText(stringOutsideLatin1, gmbOk);
        field->setFocus();
        field->selectAll();
        return true;
    }
    return false;
}

QString fromFileName(const gstr& name) { return QFile::decodeName(QByteArray(name.data(), name.length())); }

gstr toFileName(const QString& name) {
    const QByteArray bytes = QFile::encodeName(name);
    return gstr(bytes.constData(), static_cast<int32_t>(bytes.size()));
}

QString withFileNames(const gstr& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype n = text.length();
    QString shown;
    shown.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        const int length = utf8SequenceLength(bytes + i, n - i);
        if (length <= 1) {
            shown += QLatin1Char(static_cast<char>(bytes[i++]));
            continue;
        }
        shown += QString::fromUtf8(text.data() + i, length);
        i += length;
    }
    return shown;
}

QString stringText(uint32_t id) {
    const gstr* text = gfindString(id);
    return text ? latin1(*text) : QString();
}

void setCommandPrompt(QAction& action, uint32_t id) {
    const QString prompt = stringText(id);
    if (prompt.isEmpty()) return;
    const qsizetype newline = prompt.indexOf(QLatin1Char('\n'));
    action.setStatusTip(newline < 0 ? prompt : prompt.left(newline));
    if (newline >= 0) action.setToolTip(prompt.mid(newline + 1));
}

gstr tableText(uint32_t id) {
    gstr text;
    text.loadString(id);
    return text;
}

int showTableText(uint32_t id, uint32_t type) { return guiMessageBox(tableText(id), type); }

}  // namespace gui
