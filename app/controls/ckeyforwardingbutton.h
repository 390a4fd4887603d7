// CKeyForwardingButton: a push button that offers the keys its window uses (function keys,
// the context-menu key) to its parent before it handles them itself, so that a button with
// the focus does not swallow them.
#pragma once

#include <QEvent>
#include <QPushButton>

// What the button sends its parent for every key press and context-menu request. The event
// arrives not accepted; a parent that takes the key accepts it, and the button then ignores
// the key. A parent that does not know the event leaves it unaccepted.
class gforwardedKeyEvent : public QEvent {
public:
    enum class origin {
        keyDown,         // a key pressed without Alt
        systemKeyDown,   // a key pressed with Alt held
        contextMenu,     // the context-menu key or a right click
    };

    gforwardedKeyEvent(origin from, int key, Qt::KeyboardModifiers modifiers);
    static QEvent::Type eventType();

    origin from;
    int key;                          // Qt::Key; 0 for a context-menu request
    Qt::KeyboardModifiers modifiers;
};

class CKeyForwardingButton : public QPushButton {
public:
    explicit CKeyForwardingButton(QWidget* parent = nullptr);

protected:
    bool event(QEvent* e) override;
};
