#include "app/controls/guitext.h"

#include <QAction>

#include "foundation/gstringtable.h"

namespace gui {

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
