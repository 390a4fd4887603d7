// The two windows of a station's open and close: Loading Station, whose progress bar the
// loader drives while it reads the file, and Closing Station, up while the station's
// controls are asked to end.
#pragma once

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "station/gstationloader.h"

class CProgressWindow;
class QLabel;
class QPushButton;

// Up while a station file is read and loaded: first, while its bytes are awaited, it says
// which file it waits for and offers Cancel; then its progress bar follows the load.
class CLoadingStationDialog : public QDialog {
public:
    explicit CLoadingStationDialog(QWidget* parent = nullptr);
    CProgressWindow* progressWindow() const { return m_progress; }
    // Shows the text and a Cancel button, which (as the window's close does) calls
    // cancelled; the progress bar is hidden meanwhile.
    void showWaiting(const QString& text, std::function<void()> cancelled);
    // Adds a paragraph below the waiting text: what else waits for this wait's end. One added
    // before showWaiting shows with it.
    void addWaiting(const QString& text);

protected:
    void reject() override;

private:
    void showWaitingTexts();

    CProgressWindow* m_progress;
    QLabel* m_waitingText;
    // The wait's own text once shown, and the paragraphs added below it.
    QString m_waiting;
    QStringList m_alsoWaiting;
    QPushButton* m_cancel;
    std::function<void()> m_cancelled;
};

// The loader's progress as the station layer reports it, passed on to the Loading Station
// window's progress bar while the window is up (nothing otherwise).
class CLoadingProgressLink : public gloadingProgress {
public:
    void attach(CLoadingStationDialog* dialog) { m_dialog = dialog; }
    void setRange(uint32_t range) override;
    void setPosition(uint32_t position) override;

private:
    CLoadingStationDialog* m_dialog = nullptr;
};

class CClosingStationDialog : public QDialog {
public:
    explicit CClosingStationDialog(QWidget* parent = nullptr);

protected:
    // No key ends the window: only the end of the wait does.
    void keyPressEvent(class QKeyEvent* event) override;
    void reject() override {}

public:
    // Ends the window with the wait's result.
    void finishWith(bool allEnded) { done(allEnded ? Accepted : Rejected); }
};
