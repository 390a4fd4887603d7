// Every drawing or widget test needs an application object (fonts, palette, widgets); a
// test executable makes one for its whole run, off-screen unless the environment chooses
// otherwise. While it runs, a Qt warning that an object was used from a thread that does
// not own it fails the running test: Qt only warns and goes on without doing what it was
// asked (a timer that never starts, a child never made), so such a use is a fault even
// where the test's own checks happen to pass. Tests only.
#pragma once

#include <QApplication>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "platform/qt/sharedpool.h"

namespace platform {

// Whether a message of Qt says that an object was used from a thread that does not own it.
inline bool isCrossThreadWarning(const QString& message) {
    static const char* const marks[] = {
#include "platform/qt/crossthreadwarnings.inc"
    };
    for (const char* mark : marks)
        if (message.contains(QLatin1String(mark))) return true;
    return false;
}

// Fails the running test on a cross-thread warning, naming it; every message still goes
// on to the handler that was there before (Qt's own prints it).
class CrossThreadWarnings {
public:
    static void install() { previous().store(qInstallMessageHandler(&handle)); }
    static void remove() { qInstallMessageHandler(previous().exchange(nullptr)); }

private:
    static std::atomic<QtMessageHandler>& previous() {
        static std::atomic<QtMessageHandler> handler{nullptr};
        return handler;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        // From whichever thread warned: gtest's failures may be added from any thread.
        if (type != QtDebugMsg && type != QtInfoMsg && isCrossThreadWarning(message))
            ADD_FAILURE() << "Qt warned of a use from a thread that does not own the object: "
                          << message.toStdString();
        if (QtMessageHandler next = previous().load()) next(type, context, message);
        else std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
};

class GuiApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        CrossThreadWarnings::install();
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override {
        // Image work runs on Qt's shared pool, whose idle threads would otherwise end at some
        // moment of the program's exit; they end here, before the application goes.
        endSharedThreadPool();
        m_app.reset();
        CrossThreadWarnings::remove();
    }

private:
    int m_argc = 1;
    char m_name[16] = "orvant_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

}  // namespace platform
