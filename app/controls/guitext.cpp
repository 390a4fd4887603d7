#include "app/controls/guitext.h"

#include <QAction>
#include <QByteArray>
#include <QFile>

#include "foundation/gstringtable.h"

namespace {

constexpr unsigned char firstMultiByte = 0x80;
constexpr unsigned char continuationMask = 0xC0;
constexpr unsigned char continuationMark = 0x80;
constexpr unsigned char lowestContinuation = 0x80;
constexpr unsigned char highestContinuation = 0xBF;

// The length of the well-formed UTF-8 sequence at bytes[0] (at most n bytes), or 0 when
// the bytes there are none: the lead bytes and the narrower second bytes that rule out
// overlong forms, surrogates and code points past U+10FFFF.
int sequenceLength(const unsigned char* bytes, qsizetype n) {
    struct lead {
        unsigned char first, last;  // the lead bytes of the row
        int length;
        unsigned char secondLow, secondHigh;
    };
    static constexpr lead leads[] = {
        {0xC2, 0xDF, 2, lowestContinuation, highestContinuation},
        {0xE0, 0xE0, 3, 0xA0, highestContinuation},
        {0xE1, 0xEC, 3, lowestContinuation, highestContinuation},
        {0xED, 0xED, 3, lowestContinuation, 0x9F},
        {0xEE, 0xEF, 3, lowestContinuation, highestContinuation},
        {0xF0, 0xF0, 4, 0x90, highestContinuation},
        {0xF1, 0xF3, 4, lowestContinuation, highestContinuation},
        {0xF4, 0xF4, 4, lowestContinuation, 0x8F},
    };
    for (const lead& l : leads) {
        if (bytes[0] < l.first || bytes[0] > l.last) continue;
        if (n < l.length || bytes[1] < l.secondLow || bytes[1] > l.secondHigh) return 0;
        for (int i = 2; i < l.length; ++i) {
            if ((bytes[i] & continuationMask) != continuationMark) return 0;
        }
        return l.length;
    }
    return 0;
}

}  // namespace

namespace gui {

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
        if (bytes[i] < firstMultiByte) {
            shown += QLatin1Char(static_cast<char>(bytes[i++]));
            continue;
        }
        const int length = sequenceLength(bytes + i, n - i);
        if (length == 0) {
            shown += QLatin1Char(static_cast<char>(bytes[i++]));
            continue;
        }
        shown += QFile::decodeName(QByteArray(text.data() + i, length));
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

}  // namespace gui

namespace gui {

gstr tableText(uint32_t id) {
    gstr text;
    text.loadString(id);
    return text;
}

}  // namespace gui
