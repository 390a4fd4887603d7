/*
 * Fills three pages of preferences from the values the program is running with, and on OK writes
 * each value back both to the running program and to the registry. A page's onInitDialog() blocks
 * the controls' signals while it fills them, so that filling does not count as a change. On the
 * Logging page onKillActive() has to succeed before onOK(), which uses the numbers it checked and
 * stored. Choosing a log file is the exception to this path: it takes effect at once, on another
 * thread, and its result comes back through switchEnded(). What the signed-on user may not change
 * is disabled after filling.
 */
#include "app/dialogs/cpreferencessheet.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "app/controls/cblinkpreview.h"
#include "app/controls/clogwindow.h"
#include "app/controls/cunsignededit.h"
#include "app/controls/cupdown.h"
#include "app/controls/ghelpfile.h"
#include "app/controls/guitext.h"
#include "app/core/gpreferences.h"
#include "app/core/gsettingsstore.h"
#include "app/dialogs/clogfileselection.h"
#include "devices/jserialport.h"
#include "foundation/gdatetime.h"
#include "foundation/gfile.h"
#include "foundation/gmutex.h"
#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "foundation/guiservices.h"
#include "foundation/plog.h"
#include "platform/file.h"
#include "registers/gregisterhooks.h"
#include "resources/stringids.h"
#include "screens/gblink.h"
#include "screens/gscreenwindow.h"
#include "security/gclearancelevels.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/guserentry.h"
#include "security/guserrecord.h"

namespace {


// The per-user settings and this computer's settings.
gregistryKey profile() { return gregistryKey("Settings", gregistryKey::currentUser); }
gregistryKey machine() { return gregistryKey("Settings"); }

// Settings are kept as integers, so a box is written as 1 or 0.
int ticked(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

// After a page's OK has written its settings: one box and one log line for the page when any
// of them could not be kept, with the system's reason.
void sayUnkeptPage(const gregistryWriteCheck& check, const char* page) {
    gsayUnkeptSettings(check, stringSettingsNotKept, stringSettingsNotKeptLine, gnamedText(gstr(page)));
}

// The preview's two lamps: dark and lit, in a sunken frame.
constexpr int lampWidth = 25;
constexpr int lampHeight = 14;

// The frame's rectangle ends at x = 23 and y = 12, leaving the last column and row of the 25 by 14
// image transparent. Grey above and to the left with white below and to the right makes it look
// sunken. The fill runs from (2, 2) to (22, 11): it touches the white lines and leaves one clear
// pixel beside the grey ones. The image is cleared first because a new pixmap has undefined
// contents.
QPixmap lamp(QColor inside) {
    QPixmap image(lampWidth, lampHeight);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QRect frame(0, 0, lampWidth - 1, lampHeight - 1);
    painter.setPen(QColor(128, 128, 128));
    painter.drawLine(frame.topLeft(), frame.topRight());
    painter.drawLine(frame.topLeft(), frame.bottomLeft());
    painter.setPen(Qt::white);
    painter.drawLine(frame.bottomLeft(), frame.bottomRight());
    painter.drawLine(frame.topRight(), frame.bottomRight());
    painter.fillRect(frame.adjusted(2, 2, -1, -1), inside);
    return image;
}

// The signed-on user's level at this computer.
int localLevel() {
    // The session's user is shared data, so its level is copied out under the session's mutex. The
    // wait has no time limit: a caller already waited on by the mutex's holder would hang.
    gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
    return gsecuritySession().current.level;
}

// The box is added to the layout in call order, so the order of the calls is the order on the
// page. An ampersand in the text marks the shortcut letter.
QCheckBox* addBox(QVBoxLayout* layout, const char* text, QWidget* parent) {
    auto* box = new QCheckBox(QString::fromLatin1(text), parent);
    layout->addWidget(box);
    return box;
}

}  // namespace

// ---- General

CGeneralPreferencesPage::CGeneralPreferencesPage(QWidget* parent) : CPropertyPage(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* rateRow = new QHBoxLayout;
    auto* rateLabel = new QLabel(QStringLiteral("&Alarm blink rate:"), this);
    rateRow->addWidget(rateLabel);
    rateRow->addWidget(new QLabel(QStringLiteral("Slow"), this));
    blinkRate = new QSlider(Qt::Horizontal, this);
    rateLabel->setBuddy(blinkRate);
    blinkRate->setRange(slowestPosition, fastestPosition);
    rateRow->addWidget(blinkRate);
    rateRow->addWidget(new QLabel(QStringLiteral("Fast"), this));
    preview = new CBlinkPreview(this);
    preview->setFixedSize(lampWidth + 8, lampHeight + 8);
    rateRow->addWidget(preview);
    layout->addLayout(rateRow);
    useSpeaker = addBox(layout, "&Use PC speaker for alarm sound", this);
    activateOnAlarm = addBox(layout, "&Pop to foreground when an alarm occurs", this);
    resizeWindow = addBox(layout, "&Resize window when changing screens", this);
    sounds = new QPushButton(QStringLiteral("S&ounds..."), this);
    layout->addWidget(sounds, 0, Qt::AlignLeft);
    layout->addStretch();

    // Connected before onInitDialog() fills the controls, which is why that method has to block
    // their signals.
    for (QCheckBox* box : {useSpeaker, activateOnAlarm, resizeWindow})
        connect(box, &QCheckBox::toggled, this, [this] { setModified(); });
    connect(blinkRate, &QSlider::valueChanged, this, [this] { setModified(); });
    connect(sounds, &QPushButton::clicked, this, [this] { pressSounds(); });
}

void CGeneralPreferencesPage::onInitDialog() {
    // The images are in place before the preview gets the address of the member vector. The dark
    // lamp comes first, the lit one second.
    m_images = {lamp(QColor(128, 0, 0)), lamp(QColor(255, 0, 0))};
    preview->setImageList(&m_images);
    m_timer = startTimer(previewTickMilliseconds);
    // The inverse of the sum in onOK(): 500 ms gives 20 - 5 = position 15. Division drops the
    // remainder, so 550 ms also shows as 15. An interval outside the slider's reach is brought to
    // the nearest end: 3000 ms gives -10 and becomes 0.
    const int position = positionSteps - static_cast<int>(gblink::interval() / millisecondsPerStep);
    {
        const QSignalBlocker quiet(blinkRate);
        blinkRate->setValue(std::clamp(position, slowestPosition, fastestPosition));
    }
    for (auto [box, value] : {std::pair{activateOnAlarm, gactivateOnAlarm.load()},
                              std::pair{useSpeaker, gpreferences::useSpeaker.load()},
                              std::pair{resizeWindow, gresizeWindow.load()}}) {
        // Without the blocker, ticking the box here would mark the page as modified before the
        // user has touched it.
        const QSignalBlocker quiet(box);
        box->setChecked(value != 0);
    }
}

void CGeneralPreferencesPage::timerEvent(QTimerEvent* event) {
    // Timers other than the preview's are left to the base class.
    if (event->timerId() != m_timer) {
        CPropertyPage::timerEvent(event);
        return;
    }
    previewTick();
}

// The preview switches every (20 - position) ticks of 100 ms: the rate the slider chooses.
void CGeneralPreferencesPage::previewTick() {
    // The slider is read on each tick, so the preview follows it before OK is pressed. The
    // comparison is "at least" because the slider may move while counting: with 12 ticks counted
    // and the limit dropping to 5, the lamp switches on the next tick instead of missing the
    // limit.
    if (++m_ticks >= positionSteps - blinkRate->value()) {
        preview->toggle();
        m_ticks = 0;
    }
}

void CGeneralPreferencesPage::pressSounds() { guiMessageBox(gsoundsMessage(), gmbOk); }

void CGeneralPreferencesPage::onOK() {
    // Slider positions run against the interval: 15 gives (20 - 15) * 100 = 500 ms, and the
    // fastest, 19, gives 100 ms, so the result never reaches zero.
    const int interval = (positionSteps - blinkRate->value()) * millisecondsPerStep;
    gblink::setInterval(static_cast<uint32_t>(interval));
    gactivateOnAlarm = ticked(activateOnAlarm);
    gpreferences::useSpeaker = ticked(useSpeaker);
    gresizeWindow = ticked(resizeWindow);
    // Declared before the writes and handed over after them; a write moved outside this span would
    // not be covered by the page's report.
    const gregistryWriteCheck check;
    const gregistryKey settings = profile();
    settings.writeInt("UseSpeaker", ticked(useSpeaker));
    settings.writeInt("BlinkInterval", interval);
    settings.writeInt("ActivateOnAlarm", ticked(activateOnAlarm));
    settings.writeInt("ResizeWindow", ticked(resizeWindow));
    sayUnkeptPage(check, "General");
}

// ---- Logging

CLogFilePage::CLogFilePage(CLogWindow* logWindow, QWidget* parent) : CPropertyPage(parent), m_logWindow(logWindow) {
    auto* grid = new QGridLayout(this);
    pathLabel = new QLabel(QStringLiteral("Log file:"), this);
    path = new QLineEdit(this);
    path->setReadOnly(true);
    browse = new QPushButton(QStringLiteral("&Browse..."), this);
    grid->addWidget(pathLabel, 0, 0);
    grid->addWidget(path, 0, 1, 1, 3);
    grid->addWidget(browse, 0, 4);

    limitSize = new QCheckBox(QStringLiteral("&Maximum file size:"), this);
    fileSize = new CUnsignedEdit(this);
    // The arrows stop at 32767 kb, but a larger size may be typed, up to the limit onKillActive()
    // checks.
    fileSizeSpin = new CUpDown(fileSize, 1, largestSpunFileSizeKb, this);
    kbLabel = new QLabel(QStringLiteral("kb"), this);
    grid->addWidget(limitSize, 1, 0);
    grid->addWidget(fileSize, 1, 1);
    grid->addWidget(fileSizeSpin, 1, 2);
    grid->addWidget(kbLabel, 1, 3);
    sizeWarning = new QCheckBox(QStringLiteral("Warn when the log file is &nearly full"), this);
    grid->addWidget(sizeWarning, 2, 0, 1, 4);

    auto* windowSizeLabel = new QLabel(QStringLiteral("Log &window size:"), this);
    grid->addWidget(windowSizeLabel, 3, 0);
    windowSize = new CUnsignedEdit(this);
    windowSizeLabel->setBuddy(windowSize);
    windowSizeSpin = new CUpDown(windowSize, CLogWindow::smallestLineLimit, CLogWindow::largestLineLimit, this);
    grid->addWidget(windowSize, 3, 1);
    grid->addWidget(windowSizeSpin, 3, 2);
    grid->addWidget(new QLabel(QStringLiteral("lines"), this), 3, 3);
    grid->setRowStretch(4, 1);

    // The size fields make sense only with a limit, so they follow the box.
    connect(limitSize, &QCheckBox::toggled, this, [this](bool on) {
        enableSizeControls(on);
        setModified();
    });
    connect(sizeWarning, &QCheckBox::toggled, this, [this] { setModified(); });
    // Only the operator's own edits count, once the page has filled the fields.
    for (CUnsignedEdit* field : {fileSize, windowSize})
        connect(field, &QLineEdit::textEdited, this, [this] {
            if (isInitialised()) setModified();
        });
    // textEdited is not emitted for text set by code, so the arrows report their steps separately.
    for (CUpDown* spin : {fileSizeSpin, windowSizeSpin}) spin->onStep([this] { setModified(); });
    connect(browse, &QPushButton::clicked, this, [this] { pressBrowse(); });
}

// The warning box is included, since without a maximum size there is nothing for the file to come
// near to.
void CLogFilePage::enableSizeControls(bool enabled) {
    for (QWidget* control : std::initializer_list<QWidget*>{fileSize, fileSizeSpin, kbLabel, sizeWarning})
        control->setEnabled(enabled);
}

void CLogFilePage::onInitDialog() {
    gstr name;
    plog::getFileName(name);
    path->setText(gui::fromFileName(name));
    // In bytes; 0 stands for no limit.
    const uint32_t maximum = plog::getMaximumSize();
    {
        const QSignalBlocker quiet(limitSize);
        limitSize->setChecked(maximum != 0);
    }
    // Called directly because the blocked signal above did not reach the handler that normally
    // does this.
    enableSizeControls(maximum != 0);
    // Bytes to whole kb, rounded down: 1,500,000 bytes shows as 1464. Without a limit the field is
    // left as it is.
    if (maximum != 0) fileSize->setValue(maximum / bytesPerKb);
    {
        const QSignalBlocker quiet(sizeWarning);
        sizeWarning->setChecked(plog::getSizeWarning() != 0);
    }
    // An open log window knows the limit in force; without one the stored setting is shown, or the
    // default when none is stored.
    const int lines = m_logWindow ? m_logWindow->getLineLimit()
                                  : profile().readInt(CLogWindow::lineLimitValue, CLogWindow::defaultLineLimit);
    windowSize->setValue(static_cast<uint32_t>(lines));
    // The log file is guarded; the window's size is open to every user.
    if (!gmayLocally(gsecuritySession(), gclearanceLevels::logFile)) {
        // This has to follow enableSizeControls(), which would otherwise switch the size fields on
        // again. With the limit box disabled too, the user cannot bring them back by toggling it.
        for (QWidget* control : std::initializer_list<QWidget*>{pathLabel, path, browse, limitSize, fileSize,
                                                                fileSizeSpin, kbLabel, sizeWarning})
            control->setEnabled(false);
    }
}

// Checks both numbers and stores them for onOK() only when both are good, so a refusal leaves the
// earlier pair untouched. On a bad value it shows the allowed range, selects the field for
// retyping and returns false.
bool CLogFilePage::onKillActive() {
    uint32_t size = 0;
    if (limitSize->isChecked()) {
        // A field that cannot be read counts as 0, which the range check below refuses. With the
        // box unticked the size stays 0 and is not checked, meaning no limit.
        if (!fileSize->getValue(size)) size = 0;
        if (size == 0 || size > largestFileSizeKb) {
            gui::showTableText(stringLogFileSizeRange, gmbOk);
            fileSize->setFocus();
            fileSize->selectAll();
            return false;
        }
    }
    uint32_t lines = 0;
    // Text that gives no number becomes 0 and is left to the range check.
    if (!windowSize->getValue(lines)) lines = 0;
    if (lines < CLogWindow::smallestLineLimit || lines > CLogWindow::largestLineLimit) {
        gui::showTableText(stringLogWindowSizeRange, gmbOk);
        windowSize->setFocus();
        windowSize->selectAll();
        return false;
    }
    m_fileSizeKb = size;
    m_lines = lines;
    return true;
}

// Needs a successful onKillActive() first: the members start at 0, and a file size of 0 would
// remove the limit.
void CLogFilePage::onOK() {
    const int warning = ticked(sizeWarning);
    // The log takes bytes while the setting below is kept in kb. The largest size allowed, 4194303
    // kb, is 4294966272 bytes and just fits 32 bits; one kb more would wrap round to 0, which
    // means no limit.
    plog::setMaximumSize(m_fileSizeKb * bytesPerKb);
    plog::setSizeWarning(warning);
    const gregistryWriteCheck check;
    const gregistryKey settings = machine();
    settings.writeInt("LogFileSize", static_cast<int>(m_fileSizeKb));
    settings.writeInt("LogSizeWarning", warning);
    // The same choice as in onInitDialog(): the open window if there is one, otherwise the stored
    // limit.
    if (m_logWindow) m_logWindow->setLineLimit(static_cast<int>(m_lines));
    else profile().writeInt(CLogWindow::lineLimitValue, static_cast<int>(m_lines));
    sayUnkeptPage(check, "Logging");
}

// The switch cannot be undone, so Cancel becomes Close once it has happened.
void CLogFilePage::pressBrowse() {
    // The button is disabled during a switch, but this method is public and can be called without
    // it.
    if (m_switching) return;
    gfileName chosen;
    if (!selectLogFile(chosen)) return;
    // Made on first use and kept for later switches.
    if (!m_switcher) m_switcher = std::make_unique<gawayAsker>();
    // The open of the chosen file may wait on a share that stopped answering (the log gives
    // it a bound, and may ask to retry): the window goes on meanwhile, and Browse waits.
    const std::string folder = platform::folderOf(chosen.path.view());
    // The work gets its own copy of the path as plain bytes, because the local variables here are
    // gone by the time it runs. The page pointer is captured only to be passed on to the posted
    // answer.
    const bool asked = m_switcher->ask(folder, [this, bytes = std::string(chosen.path.view())](const gawayAsker::poster& post) {
        gfileName file;
        file.path = gstr(std::string_view(bytes));
        gstr current;
        plog::getFileName(current);
        // With no log file open there is nothing to switch from: the chosen file is opened.
        const bool switched = (current.length() == 0 ? plog::open(file) : plog::change(file)) != 0;
        // Delivered only while the asker, and so the page, lives; this thread never touches it.
        post([this, switched, bytes] { switchEnded(switched, gstr(std::string_view(bytes))); });
    });
    // The work was not accepted, so no answer will come. Returning before m_switching is set keeps
    // Browse usable for another try.
    if (!asked) {
        guiMessageBox(gnamedText::format(stringFileWorkTooManyWaiting, {gsystemName(chosen.path)}),
                      gmbOk | gmbIconExclamation);
        return;
    }
    m_switching = true;
    // The button's state is remembered and not assumed, so that the end of the switch gives back
    // what was there.
    m_browseEnabled = browse->isEnabled();
    browse->setEnabled(false);
}

// Ends what pressBrowse() began, for success and failure alike: the page is ready for another
// switch before the result is looked at. After a failure the stored choice, the path shown and the
// Cancel button stay as they were.
void CLogFilePage::switchEnded(bool switched, const gstr& chosen) {
    m_switching = false;
    browse->setEnabled(m_browseEnabled);
    if (!switched) return;
    // Stored only now that the log writes to it: a file given up (Cancel) is not kept.
    gfileName kept;
    kept.path.assignFrom(chosen);
    keepLogFileChoice(kept);
    // A page may be used without a sheet, and then there is no Cancel button to change.
    if (sheet()) sheet()->cancelToClose();
    path->setText(gui::fromFileName(chosen));
}

// ---- Advanced

CAdvancedPreferencesPage::CAdvancedPreferencesPage(QWidget* parent) : CPropertyPage(parent) {
    auto* layout = new QVBoxLayout(this);
    useGmt = addBox(layout, "Use &GMT", this);
    slowPolling = addBox(layout, "&Slow down polling", this);
    redundantConnect = addBox(layout, "Connect dialog allows &multiple computers", this);
    showLocalOnly = addBox(layout, "Show only &local computers in connect dialog", this);
    layout->addStretch();
    // Also connected ahead of the filling in onInitDialog(), which blocks these signals.
    for (QCheckBox* box : {slowPolling, useGmt, redundantConnect, showLocalOnly})
        connect(box, &QCheckBox::toggled, this, [this] { setModified(); });
}

void CAdvancedPreferencesPage::onInitDialog() {
    // The values come from different places, so each is brought to an int first to share one loop.
    for (auto [box, value] : {std::pair{slowPolling, int(jserialPort::slowPolling())},
                              std::pair{useGmt, gUseGMT.load()},
                              std::pair{redundantConnect, gpreferences::redundantConnect.load()},
                              std::pair{showLocalOnly, gpreferences::showLocalOnly.load()}}) {
        const QSignalBlocker quiet(box);
        box->setChecked(value != 0);
    }
    // The box is disabled after it has been ticked or cleared, so the user still sees the setting
    // in force.
    if (!gmayLocally(gsecuritySession(), gclearanceLevels::diagnostics)) slowPolling->setEnabled(false);
    // Times in UTC change every log line and screen: the administrator's choice alone.
    if (localLevel() < guserLevelAdministrator) useGmt->setEnabled(false);
}

// A disabled box still holds the value onInitDialog() gave it, so a user without the right writes
// back what was shown.
void CAdvancedPreferencesPage::onOK() {
    jserialPort::setSlowPolling(ticked(slowPolling));
    gUseGMT = ticked(useGmt);
    gpreferences::redundantConnect = ticked(redundantConnect);
    gpreferences::showLocalOnly = ticked(showLocalOnly);
    const gregistryWriteCheck check;
    // Polling and UTC times apply to the whole computer; the two connect dialog settings belong to
    // the user and go to the profile.
    machine().writeInt("SlowPolling", ticked(slowPolling));
    machine().writeInt("UseGMT", ticked(useGmt));
    profile().writeInt("RedundantConnect", ticked(redundantConnect));
    profile().writeInt("ShowLocalOnly", ticked(showLocalOnly));
    sayUnkeptPage(check, "Advanced");
}

// ---- the sheet

CPreferencesSheet::CPreferencesSheet(CLogWindow* logWindow, QWidget* parent)
    : CPropertySheet(gui::stringText(stringPreferencesCaption), parent) {
    // Only the Logging page needs the log window, which may be null. The pages are added in the
    // order of their tabs.
    general = new CGeneralPreferencesPage;
    logging = new CLogFilePage(logWindow);
    advanced = new CAdvancedPreferencesPage;
    addPage(general, QStringLiteral("General"));
    addPage(logging, QStringLiteral("Logging"));
    addPage(advanced, QStringLiteral("Advanced"));
}
