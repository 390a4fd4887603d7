/*
 * Pairs an error report with the program text it refers to in one modal dialog, and brings that
 * dialog to the GUI thread from whichever thread asks. The entry function copies both texts, then
 * either queues a task for the main frame and returns, or goes through gguiThread::call and waits.
 * Both ways build the same dialog, whose constructor expands the tabs first and uses the moved
 * position for the highlight and the caret.
 */
#include "app/gscripterrordialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "app/controls/guitext.h"
#include "app/gguithread.h"
#include "app/gmainframelink.h"
#include "app/gmessagebox.h"

namespace {

constexpr int32_t tabStop = 4;
// The program text's view, in characters and lines.
constexpr int viewColumns = 80;
constexpr int viewLines = 16;

}  // namespace

int32_t expandTabsForReport(const gstr& programText, int32_t errorPosition, gstr& prepared) {
    prepared.assign("", 0);
    int32_t mark = std::clamp<int32_t>(errorPosition, 0, programText.length());
    int32_t column = 0;
    for (int32_t i = 0; i < programText.length(); ++i) {
        const char c = programText[i];
        if (c == '\t') {
            // A tab fills up to the next stop: at column 1 it becomes 3 spaces, at column 4 a full
            // 4.
            const int32_t spaces = tabStop - column % tabStop;
            for (int32_t k = 0; k < spaces; ++k) prepared.appendChar(' ');
            column += spaces;
            // The tab already counted as one character, so only the extra spaces move the mark:
            // "A\tB" with position 2 gives 2 + 3 - 1 = 4.
            if (i < errorPosition) mark += spaces - 1;
            continue;
        }
        prepared.appendChar(c);
        column = (c == '\n' || c == '\r') ? 0 : column + 1;
    }
    return mark;
}

gscriptErrorDialog::gscriptErrorDialog(const gstr& report, const gstr& programText, int32_t errorPosition,
                                       QWidget* parent)
    : QDialog(parent), m_report(gui::latin1(report)), m_program(new QPlainTextEdit(this)) {
    setWindowTitle(applicationCaption());
    gstr prepared;
    const int32_t mark = expandTabsForReport(programText, errorPosition, prepared);

    auto* icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(iconSize));
    auto* text = new QLabel(m_report, this);
    // Keeps markup characters in the report, such as "<", from being read as rich text.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);

    m_program->setReadOnly(true);
    // A long program line scrolls sideways instead of wrapping, so the highlight covers the whole
    // of it.
    m_program->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_program->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_program->setPlainText(gui::latin1(prepared));
    const QFontMetrics metrics(m_program->font());
    m_program->setMinimumSize(metrics.horizontalAdvance(QLatin1Char('M')) * viewColumns,
                              metrics.lineSpacing() * viewLines);
    // The failing line is marked and the caret stands at the failing word.
    QTextCursor cursor(m_program->document());
    cursor.setPosition(mark);
    QTextEdit::ExtraSelection line;
    line.format.setBackground(QColor(Qt::red).lighter(170));
    // The cursor selects nothing, so the background needs this property to have a width to paint.
    line.format.setProperty(QTextFormat::FullWidthSelection, true);
    line.cursor = cursor;
    m_program->setExtraSelections({line});
    m_program->setTextCursor(cursor);
    m_program->ensureCursorVisible();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_program, 1);
    layout->addWidget(buttons);
    QApplication::beep();
}

QString gscriptErrorDialog::reportText() const { return m_report; }

void gsclErrorDialog(const gstr& report, const gstr& programText, int32_t errorPosition, bool post,
                     const std::shared_ptr<gguiOwner>& owner) {
    // Copies for the GUI thread, which builds the dialog there.
    auto reportCopy = std::make_shared<gstr>(report.data(), report.length());
    auto textCopy = std::make_shared<gstr>(programText.data(), programText.length());
    if (post) {
        // The task holds the copies through shared pointers, so they outlive this call. The owner
        // is not handed on: its cancelling does not withdraw a posted report.
        postToMainFrame(makeMainFrameTask([=](gmainFrameReceiver& frame) {
            gscriptErrorDialog dialog(*reportCopy, *textCopy, errorPosition, frame.window());
            dialog.exec();
        }));
        return;
    }
    gguiThread::call(
        [=](gguiCall& call) {
            gscriptErrorDialog dialog(*reportCopy, *textCopy, errorPosition, mainWindowWidget());
            // Run through the call, not dialog.exec(), because here the owner's cancelling has to
            // end the dialog.
            return call.exec(dialog);
        },
        owner, 0);
}
