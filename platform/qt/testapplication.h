// Every drawing or widget test needs an application object (fonts, palette, widgets); a
// test executable makes one for its whole run, off-screen unless the environment chooses
// otherwise. Tests only.
#pragma once

#include <QApplication>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "platform/qt/sharedpool.h"

namespace platform {

class GuiApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override {
        // Image work runs on Qt's shared pool, whose idle threads would otherwise end at some
        // moment of the program's exit; they end here, before the application goes.
        endSharedThreadPool();
        m_app.reset();
    }

private:
    int m_argc = 1;
    char m_name[16] = "orvant_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

}  // namespace platform
