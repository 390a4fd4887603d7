#include "app/controls/gsharedicons.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

// The key of an icon that faces right to left: beyond every standard icon's number.
constexpr int rightToLeftIcon = 1 << 16;

}  // namespace

gsharedIconsStyle::gsharedIconsStyle(QStyle* style) : QProxyStyle(style) {}

QIcon gsharedIconsStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                      const QWidget* widget) const {
    // The style decides the direction by the option, else by the application's.
    const bool rightToLeft = option != nullptr ? option->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
    const int key = static_cast<int>(standardIcon) | (rightToLeft ? rightToLeftIcon : 0);
    const auto found = m_icons.constFind(key);
    if (found != m_icons.constEnd()) return *found;
    QIcon icon = QProxyStyle::standardIcon(standardIcon, option, widget);
    m_icons.insert(key, icon);
    return icon;
}

void gshareStandardIcons() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    if (dynamic_cast<gsharedIconsStyle*>(QApplication::style()) != nullptr) return;
    // A style that stands for another has no name of its own: the one it stands for.
    const QStyle* style = QApplication::style();
    if (const auto* proxy = qobject_cast<const QProxyStyle*>(style)) style = proxy->baseStyle();
    QApplication::setStyle(new gsharedIconsStyle(QStyleFactory::create(style->name())));
}
