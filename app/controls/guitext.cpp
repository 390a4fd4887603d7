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

bool refusedOutsideLatin1(std::initializer_list<QLineEdit*> fields) {
    for (QLineEdit* field : fields) {
        const QString text = field->text();
        const bool outside =
            std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > lastLatin1Character; });
        if (!outside) continue;
        guiMessageBox(tableText(stringOutsideLatin1), gmbOk);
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

}  // namespace gui
