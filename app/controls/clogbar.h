// CLogBar: the dockable bar that holds the log window, captioned "Log Window". It keeps
// three sizes for the frame: its height when docked and its width and height when
// floating, stored per user and scaled when the screen has changed since they were saved.
// The main frame creates it, calls loadSizes before it docks it, and saveSizes at exit.
#pragma once

#include <QDockWidget>
#include <QSize>

class CLogWindow;

class CLogBar : public QDockWidget {
public:
    static constexpr int defaultDockedHeight = 120;
    static constexpr int defaultFloatingWidth = 300;
    static constexpr int defaultFloatingHeight = 180;
    // Where the sizes are kept (per user).
    static const char sizesSection[];
    static const char screenSection[];

    explicit CLogBar(QWidget* parent = nullptr);

    CLogWindow& logWindow() { return *m_window; }

    // Reads the sizes, scaled from the screen they were saved on to this one (screen:
    // the current screen's size in pixels; the saved screen defaults to it).
    void loadSizes(QSize screen);
    // Writes the current sizes.
    void saveSizes() const;

    int dockedHeight() const { return m_dockedHeight; }
    QSize floatingSize() const { return m_floatingSize; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeWindow(bool floating);

    CLogWindow* m_window = nullptr;
    int m_dockedHeight = defaultDockedHeight;
    QSize m_floatingSize{defaultFloatingWidth, defaultFloatingHeight};
    bool m_firstFloatingLayout = false;
};
