// The Preferences sheet: how the program behaves on this computer. General (alarm blink
// rate, speaker, pop to front, window resizing), Logging (log file, its size limit and
// warning, lines of the log window) and Advanced (UTC times, slower polling, the connect
// dialogs). Each page changes the program-wide value and its stored setting together when
// it applies, so nothing waits for a restart.
#pragma once

#include <QPixmap>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/controls/gfilesystemaway.h"
#include "app/dialogs/cpropertysheet.h"
#include "foundation/gstr.h"

class CBlinkPreview;
class CLogWindow;
class CUnsignedEdit;
class CUpDown;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class CGeneralPreferencesPage : public CPropertyPage {
public:
    // The slider's positions run from slow (0, 2000 ms) to fast (19, 100 ms).
    static constexpr int slowestPosition = 0;
    static constexpr int fastestPosition = 19;
    static constexpr int positionSteps = 20;
    static constexpr int millisecondsPerStep = 100;
    // The preview counts ticks of this length.
    static constexpr int previewTickMilliseconds = 100;

    explicit CGeneralPreferencesPage(QWidget* parent = nullptr);

    void onInitDialog() override;
    void onOK() override;
    // The Sounds... button: there is no sound control panel to open here, so it says so.
    void pressSounds();
    // One tick of the preview's timer.
    void previewTick();

    QSlider* blinkRate = nullptr;
    CBlinkPreview* preview = nullptr;
    QCheckBox* useSpeaker = nullptr;
    QCheckBox* activateOnAlarm = nullptr;
    QCheckBox* resizeWindow = nullptr;
    QPushButton* sounds = nullptr;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    std::vector<QPixmap> m_images;
    int m_ticks = 0;
    int m_timer = 0;
};

class CLogFilePage : public CPropertyPage {
public:
    static constexpr uint32_t largestFileSizeKb = 4194303;
    static constexpr uint32_t largestSpunFileSizeKb = 32767;
    static constexpr uint32_t bytesPerKb = 1024;

    // logWindow: the main frame's log window, whose line limit the page shows and changes
    // (null: the stored limit alone).
    explicit CLogFilePage(CLogWindow* logWindow, QWidget* parent = nullptr);

    void onInitDialog() override;
    bool onKillActive() override;
    void onOK() override;
    // Browse...: choose another log file and switch the log to it at once. The switch is
    // file work: it runs away from the window's thread, Browse waiting meanwhile, and the page
    // shows the file once the switch has happened.
    void pressBrowse();
    // Whether a switch chosen with Browse has not ended yet.
    bool switching() const { return m_switching; }

    QLabel* pathLabel = nullptr;
    QLineEdit* path = nullptr;
    QPushButton* browse = nullptr;
    QCheckBox* limitSize = nullptr;
    CUnsignedEdit* fileSize = nullptr;
    CUpDown* fileSizeSpin = nullptr;
    QLabel* kbLabel = nullptr;
    QCheckBox* sizeWarning = nullptr;
    CUnsignedEdit* windowSize = nullptr;
    CUpDown* windowSizeSpin = nullptr;

private:
    void enableSizeControls(bool enabled);

    void switchEnded(bool switched, const gstr& chosen);

    CLogWindow* m_logWindow;
    uint32_t m_fileSizeKb = 0;
    uint32_t m_lines = 0;
    bool m_switching = false;
    bool m_browseEnabled = true;
    // Runs the switch away; its answer reaches the page only while the page lives.
    std::unique_ptr<gawayAsker> m_switcher;
};

class CAdvancedPreferencesPage : public CPropertyPage {
public:
    explicit CAdvancedPreferencesPage(QWidget* parent = nullptr);

    void onInitDialog() override;
    void onOK() override;

    QCheckBox* slowPolling = nullptr;
    QCheckBox* useGmt = nullptr;
    QCheckBox* redundantConnect = nullptr;
    QCheckBox* showLocalOnly = nullptr;
};

class CPreferencesSheet : public CPropertySheet {
public:
    explicit CPreferencesSheet(CLogWindow* logWindow, QWidget* parent = nullptr);

    CGeneralPreferencesPage* general = nullptr;
    CLogFilePage* logging = nullptr;
    CAdvancedPreferencesPage* advanced = nullptr;
};
