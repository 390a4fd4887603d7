// The style's standard icons (a folder, a file, the OK and Cancel buttons...) made once for
// the run and handed out again to every window that asks. The toolkit caches each icon's
// pixmaps as drawn under the icon's own identity, and forgets no name of what it has cached:
// a new icon for every dialog made that cache grow with each dialog opened and closed,
// never to be found again. Shared icons are drawn from what is cached already.
#pragma once

#include <QHash>
#include <QIcon>
#include <QProxyStyle>

class gsharedIconsStyle : public QProxyStyle {
public:
    // Stands before the style (owned), or before the toolkit's default style when null.
    explicit gsharedIconsStyle(QStyle* style = nullptr);

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

private:
    // By the icon and whether it faces right to left (arrows turn with the writing).
    mutable QHash<int, QIcon> m_icons;
};

// Puts the shared icons before the application's style, unless they are there already.
void gshareStandardIcons();
