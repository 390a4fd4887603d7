#include "app/controls/ckeyforwardingbutton.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include <vector>

namespace {

// A window that takes F4 and records every key its button offered it.
class KeyTakingParent : public QWidget {
public:
    bool event(QEvent* e) override {
        if (e->type() != gforwardedKeyEvent::eventType()) return QWidget::event(e);
        auto* f = static_cast<gforwardedKeyEvent*>(e);
        offered.push_back({f->from, f->key});
        if (f->key == Qt::Key_F4) f->accept();
        return true;
    }
    std::vector<std::pair<gforwardedKeyEvent::origin, int>> offered;
};

TEST(KeyForwardingButton, OffersKeysToItsParentFirst) {
    KeyTakingParent parent;
    auto* button = new CKeyForwardingButton(&parent);

    // Taken by the parent: the button never sees it.
    QKeyEvent f4(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
    EXPECT_TRUE(QCoreApplication::sendEvent(button, &f4));
    EXPECT_TRUE(f4.isAccepted());

    // Refused by the parent: the button handles it as usual (space pushes it).
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &space);
    EXPECT_TRUE(button->isDown());

    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(1, 1), QPoint(1, 1));
    QCoreApplication::sendEvent(button, &menu);

    using origin = gforwardedKeyEvent::origin;
    const std::vector<std::pair<origin, int>> expected = {
        {origin::systemKeyDown, Qt::Key_F4}, {origin::keyDown, Qt::Key_Space}, {origin::contextMenu, 0}};
    EXPECT_EQ(parent.offered, expected);
}

TEST(KeyForwardingButton, AParentThatDoesNotKnowTheEventLeavesTheKeysToTheButton) {
    QWidget parent;
    auto* button = new CKeyForwardingButton(&parent);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &space);
    EXPECT_TRUE(button->isDown());
}

}  // namespace
