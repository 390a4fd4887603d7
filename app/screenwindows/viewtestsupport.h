// What the tests of the screens' windows share: a host that records what the windows ask of
// the application, an indicator that paints its bounds in one colour and offers a register's
// commands, and a fixture that builds screens. Tests only.
#pragma once

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QPaintEvent>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <string>
#include <utility>
#include <vector>

#include "app/screenwindows/cscreendoc.h"
#include "app/screenwindows/cscreenview.h"
#include "app/screenwindows/gscreenviewhost.h"
#include "platform/qt/menuresource.h"
#include "platform/qt/qtdrawdevice.h"
#include "screens/gdc.h"
#include "screens/screentestsupport.h"
#include "station/gstationloader.h"

namespace viewtest {

class TestHost : public gscreenViewHost {
public:
    void showScreen(gscreen& s) override { shownInBar.push_back(&s); }
    void clearScreenBar() override { ++barClears; }
    gscreen* selectedScreen() override { return selected; }
    void closeAllDocuments() override { ++closeAlls; }
    bool resizeWindowOnSwitch() override { return resizeOnSwitch; }
    gpageSetup pageSetup() override { return setup; }
    bool hasRegisterDialog(gregisterDialog) override { return dialogs; }
    void runRegisterDialog(gregisterDialog d, gregister& r) override { dialogsRun.push_back({d, &r}); }
    QWidget* menuOwner() override { return nullptr; }
    gstr remoteStationName(gscreenConnection&) override { return gstr(remoteName.c_str()); }
    gstationConnection* stationConnection(gscreenConnection&) override { return nullptr; }
    bool onCommand(uint32_t id) override {
        routed.push_back(id);
        return true;
    }
    // Every command is offered.
    bool onUpdateCommand(uint32_t, platform::CommandState& state) override {
        state.enabled = true;
        return true;
    }

    std::string remoteName = "North";  // the name of every remote screen's station
    std::vector<gscreen*> shownInBar;
    int barClears = 0;
    gscreen* selected = nullptr;
    int closeAlls = 0;
    bool resizeOnSwitch = true;
    gpageSetup setup;
    bool dialogs = true;
    std::vector<std::pair<gregisterDialog, gregister*>> dialogsRun;
    std::vector<uint32_t> routed;
};

// Paints its bounds in its colour; offers the register's commands and an alarm on demand.
class PaintedIndicator : public gindIndicator {
public:
    PaintedIndicator(gscreen& owner, grect where, platform::DrawColor colour, gregister* reg = nullptr,
                     uint32_t bits = 0)
        : gindIndicator(&owner), colour(colour), reg(reg), bits(bits) {
        bounds = where;
        owner.addIndicator(this);
        owner.addObject(this);
    }
    void draw(gdc& dc) override {
        platform::DrawBrush brush;
        brush.color = colour;
        dc.device().fillRect(gdc::exclusive(bounds), brush);
    }
    void acknowledge() override {}
    int hasAlarm() override { return unacknowledged; }
    int hasUnacknowledgedAlarm() override { return unacknowledged; }
    void registerDataChanged() override {}
    gregister* getContextRegister(uint32_t& out) override {
        out = bits;
        return reg;
    }

    platform::DrawColor colour;
    gregister* reg;
    uint32_t bits;
    int unacknowledged = 0;
};

// A control that records its presses and whether the user may operate it.
class RecordingControl : public gindControl {
public:
    RecordingControl(gscreen& owner, grect where, const char* caption) : gindControl(&owner) {
        bounds = where;
        if (caption) this->caption = gstr(caption);
        screenColor = 0;
        nextControl = owner.controls;
        owner.controls = this;
    }
    int canOperate(const guserLevels&) override { return allowed; }
    void press() override { log.push_back("press"); }
    void activate() override { log.push_back("activate"); }

    int allowed = 1;
    std::vector<std::string> log;
};

// Records the areas of a widget that were painted.
class PaintRecorder : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
    QRegion painted;
};

inline platform::DrawColor pixel(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    return platform::DrawColor{uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))};
}

constexpr platform::DrawColor red{255, 0, 0};
constexpr platform::DrawColor blue{0, 0, 255};
constexpr platform::DrawColor green{0, 255, 0};

class ViewTest : public screentest::ScreenTest {
protected:
    void TearDown() override {
        closeViews();
        ScreenTest::TearDown();
    }

    // A view of the screen as the main window opens it, top-level here, shown.
    CScreenView* open(gscreen& s) {
        CScreenView* view = gopenScreenWindow(host, s, [](CScreenView& v) { v.show(); });
        views.push_back(view);
        return view;
    }
    void closeViews() {
        for (const QPointer<CScreenView>& v : views) delete v.data();
        views.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Runs what was posted to the windows: dirty rectangles, deferred deletes.
    static void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TestHost host;
    std::vector<QPointer<CScreenView>> views;
};

// Waits for the next menu to open, notes its items (a separator as "-") and whether each is
// enabled, chooses the item of the command and closes the menu.
class NextMenuChooser {
public:
    explicit NextMenuChooser(uint32_t command) {
        QObject::connect(&m_timer, &QTimer::timeout, [this, command] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            m_timer.stop();
            for (QAction* a : menu->actions()) {
                seen.push_back({a->isSeparator() ? "-" : a->text().toStdString(), a->isEnabled()});
                if (platform::menuCommandId(a) == command) a->trigger();
            }
            menu->close();
        });
        m_timer.start(1);
    }
    std::vector<std::pair<std::string, bool>> seen;

private:
    QTimer m_timer;
};

// The same, with the local station open.
class OpenStationViewTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        savedLoaded = gstationLoaded.exchange(1);
    }
    void TearDown() override {
        gstationLoaded.store(savedLoaded);
        ViewTest::TearDown();
    }
    int32_t savedLoaded = 0;
};

}  // namespace viewtest
