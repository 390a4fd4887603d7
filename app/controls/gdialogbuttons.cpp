/*
 * Adds an OK button with an action role, so a click doesn't make the box emit accepted; the icon
 * follows the box's style hint.
 */
#include "app/controls/gdialogbuttons.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QStyle>

QPushButton* gaddOwnOkButton(QDialogButtonBox& buttons) {
    QPushButton* ok = buttons.addButton(QStringLiteral("OK"), QDialogButtonBox::ActionRole);
    // As the box decides for its standard buttons.
    const QStyle* style = buttons.style();
    if (style->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons, nullptr, &buttons))
        ok->setIcon(style->standardIcon(QStyle::SP_DialogOkButton, nullptr, &buttons));
    return ok;
}
