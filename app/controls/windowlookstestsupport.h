// Test support: what a user sees wrong in a window once it is shown: a text that shows a
// stray "&" (a mnemonic with nowhere to go), an Alt letter that two controls share, and a
// window or a control too small for its whole text, title or contents. Tests only.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QStackedWidget>
#include <QString>
#include <QTabBar>
#include <QStringList>
#include <QWidget>

#include <map>
#include <utility>
#include <vector>

#include "app/controls/gwindowplacement.h"

namespace looktest {

// A main window away from the screen's centre, shown with the window placer installed on
// the application for as long as it lives: the windows a test opens over it are placed
// as the program places them.
class placingMainWindow {
public:
    placingMainWindow() {
        main.setGeometry(available.adjusted(40, 60, -available.width() / 3, -available.height() / 4));
        qApp->installEventFilter(&placer);
        main.show();
        main.activateWindow();
    }
    ~placingMainWindow() { qApp->removeEventFilter(&placer); }
    placingMainWindow(const placingMainWindow&) = delete;
    placingMainWindow& operator=(const placingMainWindow&) = delete;

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QMainWindow main;
    gwindowPlacer placer{&main};
};

// Whether the text has an "&" that is not one of a doubled pair ("&&" is a literal "&").
inline bool hasLoneAmpersand(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') continue;
        if (i + 1 < text.size() && text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

// The texts of the window that show an "&" as typed: its title, its labels without a
// buddy (a label shows its mnemonic only when it has somewhere to send the keyboard), and
// buttons and group boxes whose "&" comes last (nothing to underline).
inline QStringList strayAmpersands(const QWidget& window) {
    QStringList stray;
    auto shows = [&](const QString& what, const QString& text) { stray << what + ": " + text; };
    if (hasLoneAmpersand(window.windowTitle())) shows("title", window.windowTitle());
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->buddy() != nullptr || label->textFormat() == Qt::RichText) continue;
        if (hasLoneAmpersand(label->text())) shows("label", label->text());
    }
    auto trailing = [](const QString& text) { return text.endsWith(u'&') && !text.endsWith(QStringLiteral("&&")); };
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(&window) && trailing(button->text())) shows("button", button->text());
    }
    for (const QGroupBox* group : window.findChildren<QGroupBox*>()) {
        if (group->isVisibleTo(&window) && trailing(group->title())) shows("group", group->title());
    }
    return stray;
}

// The letter that Alt and the text's lone "&" give (lower case), or a null character.
inline QChar mnemonicLetter(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&') continue;
        if (text[i + 1] != u'&') return text[i + 1].toLower();
        ++i;
    }
    return QChar();
}

// The Alt letters that more than one control of the window is given, each with the texts
// that share it. Two controls share a letter when they can be shown at once: controls on
// different pages of one stack (a tab widget's pages among them) never are, while a control
// hidden for now (a button shown only sometimes) counts, since it may be shown. Alt then
// only moves between them and presses none. A label counts through its buddy (without one
// it has no letter; strayAmpersands reports it), a tab through its tab bar.
inline QStringList sharedMnemonics(const QWidget& window) {
    struct owner {
        QString text;
        std::vector<std::pair<const QStackedWidget*, int>> pages;  // the stacks' pages it lies on
    };
    auto pagesOf = [&](const QWidget* w) {
        std::vector<std::pair<const QStackedWidget*, int>> pages;
        for (const QWidget* child = w; child != nullptr && child != &window; child = child->parentWidget()) {
            if (const auto* stack = qobject_cast<const QStackedWidget*>(child->parentWidget()))
                pages.emplace_back(stack, stack->indexOf(const_cast<QWidget*>(child)));
        }
        return pages;
    };
    std::map<QChar, std::vector<owner>> owners;
    auto add = [&](const QWidget* w, const QString& text) {
        const QChar letter = mnemonicLetter(text);
        // A window of its own among the children (a dialog kept for later) has letters of its own.
        if (!letter.isNull() && w->window() == &window) owners[letter].push_back({text, pagesOf(w)});
    };
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (label->buddy() != nullptr && label->textFormat() != Qt::RichText) add(label, label->text());
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) add(button, button->text());
    for (const QGroupBox* group : window.findChildren<QGroupBox*>()) add(group, group->title());
    for (const QTabBar* tabs : window.findChildren<QTabBar*>())
        for (int i = 0; i < tabs->count(); ++i) add(tabs, tabs->tabText(i));
    auto together = [](const owner& a, const owner& b) {
        for (const auto& [stack, page] : a.pages)
            for (const auto& [otherStack, otherPage] : b.pages)
                if (stack == otherStack && page != otherPage) return false;
        return true;
    };
    QStringList shared;
    for (const auto& [letter, all] : owners) {
        QStringList texts;
        for (size_t i = 0; i < all.size(); ++i)
            for (size_t j = i + 1; j < all.size(); ++j)
                if (together(all[i], all[j])) {
                    if (!texts.contains(all[i].text)) texts << all[i].text;
                    if (!texts.contains(all[j].text)) texts << all[j].text;
                }
        if (!texts.isEmpty()) shared << QStringLiteral("Alt+%1: %2").arg(letter.toUpper(), texts.join(u", "));
    }
    return shared;
}

// What is too small in the shown window: the window against its contents' size hints and
// its title (as far as the screen has room), each visible caption (label, button, group box) against the least size
// that shows its whole text, and each tab of a visible tab bar against its bar and its own size hint.
inline QStringList cutShort(const QWidget& window) {
    QStringList cut;
    auto size = [](const QSize& s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); };
    const QSize has = window.size();
    QSize needs = window.sizeHint().expandedTo(window.minimumSizeHint());
    if (const QLayout* layout = window.layout()) needs = needs.expandedTo(layout->totalMinimumSize());
    needs = needs.expandedTo(QSize(gtitleWidth(window), 0));
    // Never more than the screen holds beside the window's frame.
    if (const QScreen* screen = window.screen())
        needs = needs.boundedTo(screen->availableGeometry().size() - (window.frameGeometry().size() - has));
    if (has.width() < needs.width() || has.height() < needs.height())
        cut << QStringLiteral("window %1 is %2, needs %3").arg(window.windowTitle(), size(has), size(needs));
    auto check = [&](const QWidget* w, const QString& text) {
        if (!w->isVisibleTo(&window)) return;
        const QSize least = w->minimumSizeHint();
        if (w->width() < least.width() || w->height() < least.height())
            cut << QStringLiteral("%1 \"%2\" is %3, needs %4")
                       .arg(QString::fromLatin1(w->metaObject()->className()), text, size(w->size()), size(least));
    };
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->wordWrap() && !label->text().isEmpty()) check(label, label->text());
    }
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->text().isEmpty()) check(button, button->text());
    }
    for (const QGroupBox* group : window.findChildren<QGroupBox*>()) check(group, group->title());
    // A tab bar too narrow for its tabs shows the first ones, cut, and arrows to scroll.
    for (const QTabBar* tabs : window.findChildren<QTabBar*>()) {
        if (!tabs->isVisibleTo(&window)) continue;
        for (const QWidget* arrow : tabs->findChildren<QWidget*>())
            if (arrow->isVisibleTo(&window)) cut << QStringLiteral("tab bar scrolls its tabs");
        for (int i = 0; i < tabs->count(); ++i) {
            const QRect tab = tabs->tabRect(i);
            const int text = tabs->fontMetrics().horizontalAdvance(QString(tabs->tabText(i)).remove(u'&'));
            if (!tabs->rect().contains(tab) || tab.width() < text)
                cut << QStringLiteral("tab \"%1\" is %2 of its bar's %3, its text %4 wide")
                           .arg(tabs->tabText(i), size(tab.size()), size(tabs->size()))
                           .arg(text);
        }
    }
    return cut;
}

// What is wrong with the shown window's place: it lies outside the screen's available
// area, or (where it fits there centred) is not centred on the window it was opened from.
inline QString misplaced(const QWidget& window, const QWidget& owner) {
    const QRect g = window.geometry();
    auto place = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    const QRect available = window.screen() != nullptr ? window.screen()->availableGeometry() : QRect();
    if (!available.contains(g)) return QStringLiteral("%1 outside the screen's %2").arg(place(g), place(available));
    QRect centred(QPoint(), window.frameGeometry().size());
    centred.moveCenter(owner.geometry().center());
    constexpr int roundingSlack = 1;
    if (available.contains(centred) && (g.center() - owner.geometry().center()).manhattanLength() > roundingSlack)
        return QStringLiteral("%1 not centred on %2").arg(place(g), place(owner.geometry()));
    return QString();
}

}  // namespace looktest
