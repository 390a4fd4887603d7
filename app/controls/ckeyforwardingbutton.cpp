/*
 * Offers each key press or context-menu request to the parent as a gforwardedKeyEvent before the
 * button acts on it. The parent answers through the event's accepted flag: if it is set, handling
 * ends here; otherwise the original event goes on to QPushButton.
 */
#include "app/controls/ckeyforwardingbutton.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>

gforwardedKeyEvent::gforwardedKeyEvent(origin from, int key, Qt::KeyboardModifiers modifiers)
    : QEvent(eventType()), from(from), key(key), modifiers(modifiers) {
    // A QEvent starts out accepted, so without this a parent that ignores the event would seem to
    // have taken the key.
    setAccepted(false);
}

QEvent::Type gforwardedKeyEvent::eventType() {
    // Registered once, on the first call; registering again would yield another number, and
    // receivers comparing types would no longer match.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CKeyForwardingButton::CKeyForwardingButton(QWidget* parent) : QPushButton(parent) {}

bool CKeyForwardingButton::event(QEvent* e) {
    QWidget* parent = parentWidget();
    if (parent && (e->type() == QEvent::KeyPress || e->type() == QEvent::ContextMenu)) {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        auto from = gforwardedKeyEvent::origin::contextMenu;
        if (e->type() == QEvent::KeyPress) {
            const auto* k = static_cast<QKeyEvent*>(e);
            key = k->key();
            modifiers = k->modifiers();
            from = (modifiers & Qt::AltModifier) ? gforwardedKeyEvent::origin::systemKeyDown
                                                  : gforwardedKeyEvent::origin::keyDown;
        } else {
            modifiers = static_cast<QContextMenuEvent*>(e)->modifiers();
        }
        gforwardedKeyEvent forwarded(from, key, modifiers);
        QCoreApplication::sendEvent(parent, &forwarded);
        if (forwarded.isAccepted()) {
            e->accept();
            return true;
        }
    }
    return QPushButton::event(e);
}
