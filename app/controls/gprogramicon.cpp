/*
 * Decodes the embedded PNG once, at the first call, which must come after the application object
 * exists: QPixmap needs it.
 */
#include "app/controls/gprogramicon.h"

#include <QImage>
#include <QPixmap>

#include "resources/resources.h"

const QIcon& gprogramIcon() {
    static const QIcon icon = [] {
        QImage image;
        image.loadFromData(orvant::resources::programIcon, static_cast<int>(orvant::resources::programIconSize), "PNG");
        return QIcon(QPixmap::fromImage(image));
    }();
    return icon;
}
