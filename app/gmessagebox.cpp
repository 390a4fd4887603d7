#include "app/gmessagebox.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/controls/gwindowplacement.h"
#include "app/controls/guitext.h"
#include "app/gguithread.h"
#include "app/gprogramend.h"
#include "foundation/guiservices.h"
#include "resources/stringids.h"

namespace {

constexpr uint32_t buttonBits = 0x0F;
constexpr uint32_t iconBits = 0xF0;

struct buttonAnswer {
    QMessageBox::StandardButton button;
    int answer;
};

constexpr buttonAnswer answers[] = {
    {QMessageBox::Ok, gidOk},         {QMessageBox::Cancel, gidCancel}, {QMessageBox::Abort, gidAbort},
    {QMessageBox::Retry, gidRetry},   {QMessageBox::Ignore, gidIgnore}, {QMessageBox::Yes, gidYes},
    {QMessageBox::No, gidNo},
};

QMessageBox::StandardButtons buttonsOf(uint32_t type) {
    switch (type & buttonBits) {
    case gmbOkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case gmbAbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case gmbYesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case gmbYesNo: return QMessageBox::Yes | QMessageBox::No;
    case gmbRetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

QMessageBox::Icon iconOf(uint32_t type) {
    switch (type & iconBits) {
    case gmbIconError: return QMessageBox::Critical;
    case gmbIconQuestion: return QMessageBox::Question;
    case gmbIconExclamation: return QMessageBox::Warning;
    case gmbIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// The box fits itself to its text as it shows and whenever its layout asks again, from its
// layout's least width, and measures its title narrower than a title bar shows it. The
// whole title's width is held in the layout (an empty row as wide as the title bar needs),
// so that the box's own fitting takes it, at the text's height for that width. The box sets
// its size itself only past the toolkit's limit or the screen's, from its layout's need once
// it has fitted itself: a size reported late by the window system (the size the window had
// before it was fitted) and a layout request after it then leave the box as it fitted itself.
//
// The window manager's title bar is known only once it has framed the box, and under X11 no
// event of the toolkit's says so. The window manager reparents the box into its frame, sets
// the frame's sides on the box's own window (the _NET_FRAME_EXTENTS property) and tells the
// box where it stands now (a ConfigureNotify), as it maps the box or later (on a change of its
// theme). The toolkit's X11 platform hands each of those notices to the window's native
// events and then only marks the frame it had read as stale, to be read again when asked for.
// A widget learns of the frame only from a move or resize by the window system, sent only
// when the box's place or size changed, and a frame put around the box where it stands
// changes neither. The widget's frame geometry then keeps the frame of the last move or
// resize, and on a busy machine that is the report of the box's own fitting, which comes
// before the frame: none, at every paint and activation after. So the box reads its window's
// frame as the platform reports it, after each native event of its window (once the platform
// has handled it), and measures its title again when the frame changed.
class gtitledMessageBox : public QMessageBox {
public:
    gtitledMessageBox(Icon icon, const QString& title, StandardButtons buttons, QWidget* owner)
        : QMessageBox(icon, title, QString(), buttons, owner) {}

protected:
    bool event(QEvent* e) override {
        const QEvent::Type type = e->type();
        if (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowTitleChange)
            holdTitle();
        const bool handled = QMessageBox::event(e);
        // A change of style makes the layout anew and fits the box to it at once: the new
        // layout gets its room, and the box fits itself again.
        if (type == QEvent::StyleChange) holdTitle();
        // The box has just fitted itself (it does so as it shows and on a layout request).
        if (type == QEvent::Show || type == QEvent::LayoutRequest) fitToScreen();
        if (type == QEvent::Show) lookAtFrame();
        return handled;
    }

    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override {
        // The platform handles the event after this: the look waits for the event loop.
        if (!m_lookPending) {
            m_lookPending = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_lookPending = false;
                    lookAtFrame();
                },
                Qt::QueuedConnection);
        }
        return QMessageBox::nativeEvent(eventType, message, result);
    }

private:
    // The empty row that holds the title's width: a kind of its own, so that it is found in
    // the layout as it stands. The box makes its layout anew when its icon or style changes,
    // and the row goes with the old one (the title's width is then measured again).
    class titleRoom : public QSpacerItem {
    public:
        titleRoom() : QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum) {}
    };

    titleRoom* heldRoom() {
        auto* grid = qobject_cast<QGridLayout*>(layout());
        if (grid == nullptr) return nullptr;
        for (int i = 0; i < grid->count(); ++i) {
            if (auto* room = dynamic_cast<titleRoom*>(grid->itemAt(i))) return room;
        }
        auto* room = new titleRoom;
        grid->addItem(room, grid->rowCount(), 0, 1, grid->columnCount());
        return room;
    }

    // The frame's sides as the platform reports them for the shown box (none before).
    QMargins reportedFrame() const { return greportedFrame(*this); }

    // A frame told since the last look: the title is measured in its title bar, and the box
    // fitted within the screen with its sides.
    void lookAtFrame() {
        const QMargins frame = reportedFrame();
        if (frame == m_frame) return;
        m_frame = frame;
        holdTitle();
        fitToScreen();
    }

    // The toolkit fits a box within a share of the screen's width (all but 480 pixels, at
    // most 1000; on a small screen, all of it without the frame), and cuts what cannot wrap
    // beyond it: a line to type as it stands (an example command naming a long data folder)
    // or the room for a long title. The box grows to what its layout needs, as far as the
    // screen allows with the frame's sides, and is narrowed to that when it is wider. It is
    // measured against the size the box fitted itself to (its least width), never against a
    // size the window system reports late.
    void fitToScreen() {
        QLayout* l = layout();
        if (l == nullptr) return;
        const int widest = widestOnScreen();
        int width = std::min(l->totalMinimumSize().width(), widest);
        if (width <= minimumWidth()) {
            if (minimumWidth() <= widest) return;
            width = widest;
        }
        const int height = l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->totalMinimumSize().height();
        setFixedSize(width, height);
    }

    // The widest the box can be with its frame's sides on the screen.
    int widestOnScreen() const {
        const QScreen* s = screen();
        if (s == nullptr) return QWIDGETSIZE_MAX;
        const QMargins frame = reportedFrame();
        return s->availableGeometry().width() - frame.left() - frame.right();
    }

    void holdTitle() {
        titleRoom* held = heldRoom();
        if (held == nullptr) return;
        int wanted = gtitleWidth(*this);
        wanted = std::min(wanted, widestOnScreen());
        const QMargins margins = layout()->contentsMargins();
        const int room = std::max(0, wanted - margins.left() - margins.right());
        // Only ever wider: a frame learnt late never takes back room the title had.
        if (room <= held->sizeHint().width()) return;
        held->changeSize(room, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        // Asks the box to fit itself again (a request the box takes as its own).
        layout()->invalidate();
    }

    QMargins m_frame;  // the frame's sides at the last look
    bool m_lookPending = false;  // a look at the frame waits for the event loop
};

bool isLiteralLine(const QString& line) { return line.startsWith(QLatin1Char(' ')) && !line.trimmed().isEmpty(); }

// The width past which a run of a box's text with no place to break (a digest, names run
// together) may break anywhere: the least width the toolkit gives a box of a long text
// (half the screen, at most 500 pixels). Left whole, such a run would widen the box to the
// whole screen and still be cut at its edge.
int widestUnbrokenRun(const QScreen* screen) {
    constexpr int toolkitShareDivisor = 2;
    constexpr int toolkitShareLimit = 500;
    const int screenWidth = screen != nullptr ? screen->availableGeometry().width() : toolkitShareLimit;
    return std::min(screenWidth / toolkitShareDivisor, toolkitShareLimit);
}

// A place to break that shows nothing: the zero width space.
constexpr char16_t invisibleBreak = 0x200B;

}  // namespace

QString gbreakLongRuns(const QString& text, const QFontMetrics& metrics, int widest) {
    QString broken;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = breaks.toNextBoundary();
        if (end < 0) end = text.size();
        const QString run = text.mid(start, end - start);
        if (metrics.horizontalAdvance(run) <= widest) {
            broken += run;
        } else {
            QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, run);
            qsizetype from = 0;
            for (qsizetype to = letters.toNextBoundary(); to > 0; to = letters.toNextBoundary()) {
                broken += run.mid(from, to - from);
                if (to < run.size()) broken += QChar(invisibleBreak);
                from = to;
            }
        }
        start = end;
    }
    return broken;
}

namespace {

// A line of a box's text that starts with a space is something to type as it stands (an
// example command, maybe over several lines): it is shown on a line of its own and never
// broken, the box growing for it as far as the screen allows; the other lines wrap as usual,
// a run wider than a box breaking anywhere. A box's text is a program's or a peer's, never
// markup: a text without such a line is shown as plain text, and the markup built for one
// with it escapes every line.
QString withLiteralLines(const QString& text, const QFontMetrics& metrics, int widest, Qt::TextFormat& format) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    format = Qt::PlainText;
    if (std::none_of(lines.begin(), lines.end(), isLiteralLine)) return gbreakLongRuns(text, metrics, widest);
    format = Qt::RichText;
    QString rich;
    QStringList paragraph;
    QStringList literal;
    const auto endParagraph = [&] {
        if (!paragraph.isEmpty()) rich += QStringLiteral("<p>") + paragraph.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
        paragraph.clear();
        if (!literal.isEmpty())
            rich += QStringLiteral("<p style=\"white-space:pre\">") + literal.join(QStringLiteral("<br>")) +
                    QStringLiteral("</p>");
        literal.clear();
    };
    for (const QString& line : lines) {
        if (isLiteralLine(line)) {
            if (!paragraph.isEmpty()) endParagraph();
            literal << line.trimmed().toHtmlEscaped();
        } else if (line.isEmpty()) {
            endParagraph();
        } else {
            if (!literal.isEmpty()) endParagraph();
            paragraph << gbreakLongRuns(line, metrics, widest).toHtmlEscaped();
        }
    }
    endParagraph();
    return rich;
}

}  // namespace

int cancellingAnswer(uint32_t type) {
    switch (type & buttonBits) {
    case gmbOk: return gidOk;
    case gmbAbortRetryIgnore: return gidAbort;
    case gmbYesNo: return gidNo;
    default: return gidCancel;
    }
}

uint32_t withDefaultIcon(uint32_t type) {
    if (type & (iconBits | gmbNoDefaultIcon)) return type;
    switch (type & buttonBits) {
    case gmbOk:
    case gmbOkCancel:
    case gmbYesNoCancel: return type | gmbIconExclamation;
    case gmbYesNo: return type | gmbIconQuestion;
    default: return type;
    }
}

QString applicationCaption() { return gui::stringText(stringApplicationName); }

QMessageBox* makeMessageBox(QWidget* owner, const QString& text, const QString& caption, uint32_t type) {
    type = withDefaultIcon(type);
    auto* box = new gtitledMessageBox(iconOf(type), caption, buttonsOf(type), owner);
    Qt::TextFormat format = Qt::PlainText;
    const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    const QString shown = withLiteralLines(text, QFontMetrics(box->font()), widestUnbrokenRun(screen), format);
    box->setTextFormat(format);
    box->setText(shown);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

int messageBoxAnswer(const QMessageBox& box, uint32_t type) {
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked) {
        const QMessageBox::StandardButton which = box.standardButton(const_cast<QAbstractButton*>(clicked));
        for (const buttonAnswer& a : answers) {
            if (a.button == which) return a.answer;
        }
    }
    return cancellingAnswer(type);
}

int runMessageBox(gguiCall* call, QWidget* owner, const QString& text, const QString& caption, uint32_t type) {
    // Once the end has begun nobody is to answer a box: one would hold the end in its loop (a
    // file's bound that runs out while the end waits for the controls). What it tells goes to
    // the error output, and the box answers as closed.
    if (gprogramEnd::begun()) {
        gstr notShown;
        notShown.loadString(stringBoxNotShownAtEnd);
        QString line = gui::latin1(notShown);
        line.replace(QStringLiteral("^1"), text);
        std::fprintf(stderr, "halvrun: %s\n", line.toLocal8Bit().constData());
        return cancellingAnswer(type);
    }
    std::unique_ptr<QMessageBox> box(makeMessageBox(owner, text, caption, type));
    if (!call) {
        box->exec();
        return messageBoxAnswer(*box, type);
    }
    call->exec(*box);
    if (call->currentState() == gguiCall::state::cancelled) return call->cancelledAnswer();
    return messageBoxAnswer(*box, type);
}
