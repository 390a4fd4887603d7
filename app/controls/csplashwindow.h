// CSplashWindow: the picture shown while the program starts. It disappears after its
// time or at the first key press or mouse click anywhere in the program; the input
// still reaches the window it was meant for. There is at most one.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>

class CSplashWindow : public QWidget {
public:
    static constexpr std::chrono::milliseconds showTime{10000};
    // How long the start waits for the data folder's picture, which may be on a share that
    // stopped answering: past it the built-in picture shows, and the read is left.
    static constexpr std::chrono::milliseconds pictureReadLimit{1000};
    // The picture looked for in the program's data folder before the built-in one.
    static const char pictureFileName[];

    // Whether the splash may show at all (the command line decides).
    static void enableSplashScreen(int flag);
    // Shows the splash centred over its owner (the screen while the owner is hidden), unless
    // the splash is disabled, one is already shown or no picture can be loaded. The time is
    // the shown time; tests shorten it. The picture is read off the window's thread
    // (readPicture).
    static void showSplashScreen(QWidget* owner, std::chrono::milliseconds time = showTime);
    // Hides the splash on a key press or a mouse click; false, so that the event goes on.
    static bool preTranslateAppMessage(const QEvent* event);
    // Closes the splash, which then deletes itself.
    static void hideSplashScreen();
    // True while the splash is on the screen (message boxes then take the main window as owner).
    static bool splashShown();
    static CSplashWindow* current();

    // The data folder's picture when it reads as an 8-bit bitmap, else the built-in one; a
    // null image when neither does.
    static QImage loadPicture(const std::string& dataFolder);
    // loadPicture on a thread of its own, waited for at most limit; past it the built-in
    // picture, and the read is left to end when its file answers.
    static QImage readPicture(const std::string& dataFolder, std::chrono::milliseconds limit = pictureReadLimit);

    const QImage& picture() const noexcept { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CSplashWindow(QWidget* owner, QImage picture, std::chrono::milliseconds time);
    ~CSplashWindow() override;

    QImage m_picture;
    QTimer m_timer;
};
