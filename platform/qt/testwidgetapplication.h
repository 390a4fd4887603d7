// Tests of windows, dialogs and controls need a widget application object (a GUI
// application is not enough for widgets); a test executable makes one for its whole run,
// off-screen unless the environment chooses otherwise. Tests only; the executable links
// Qt Widgets.
#pragma once

#include <QApplication>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

namespace platform {

class WidgetApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    int m_argc = 1;
    char m_name[16] = "orvant_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

}  // namespace platform
