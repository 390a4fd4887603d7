#include "app/controls/guitext.h"

#include <QAction>
#include <QByteArray>
#include <QFile>
#include <QLineEdit>
#include <algorithm>
#include <string>

#include "foundation/gnamedtext.h"
#include "foundation/gstringtable.h"
#include "foundation/guiservices.h"
#include "foundation/plog.h"
#include "platform/systemtext.h"
#include "resources/stringids.h"

namespace {

// The last character of ISO 8859-1.
constexpr char16_t lastLatin1Character = 0xFF;

}  // namespace

namespace gui {

gstr toLatin1(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return gstr(bytes.constData(), static_cast<int32_t>(bytes.size()));
}

QString stationName(const gstr& name) {
    // The log's two steps: the controls replaced in the text, then the text read as its
    // lines are read (gnamedText::appendUtf8, which replaces the line breaks past ASCII).
    return withFileNames(plog::printableText(name));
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

QString fromFileName(const gstr& name) {
    // The log file's and the log window's reading of a name, so that a name reads one way
    // wherever it shows (a byte that is no character of the locale's set included).
    std::string utf8;
    platform::appendSystemTextAsUtf8(name.view(), utf8);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

gstr toFileName(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    std::string bytes;
    platform::appendUtf8AsSystemText(std::string_view(utf8.constData(), size_t(utf8.size())), bytes);
    return gstr(bytes.data(), static_cast<int32_t>(bytes.size()));
}

gstr fromQtPath(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    return gstr(bytes.constData(), static_cast<int32_t>(bytes.size()));
}

QString toQtPath(const gstr& path) { return QFile::decodeName(QByteArray(path.data(), qsizetype(path.length()))); }

QString withFileNames(const gstr& text) {
    std::string utf8;
    gnamedText::appendUtf8(text, utf8);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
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
