#include "app/gmessagebox.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>
#include <algorithm>
#include <memory>

#include "app/controls/gwindowplacement.h"
#include "app/controls/guitext.h"
#include "app/gguithread.h"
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

// The box fits itself to its text whenever it shows or lays out again, and measures its
// title narrower than a title bar shows it: it is widened to its whole title after each
// fitting, as far as the screen allows.
class gtitledMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    bool event(QEvent* e) override {
        const bool handled = QMessageBox::event(e);
        if (e->type() == QEvent::Show || e->type() == QEvent::LayoutRequest) widenToTitle();
        return handled;
    }

private:
    void widenToTitle() {
        int wanted = gtitleWidth(*this);
        if (const QScreen* s = screen()) wanted = std::min(wanted, s->availableGeometry().width());
        if (wanted <= width()) return;
        const QLayout* l = layout();
        const int height = l != nullptr && l->hasHeightForWidth() ? l->totalHeightForWidth(wanted) : this->height();
        setFixedSize(wanted, std::max(height, this->height()));
        // As the box's own fitting does: the sizes just set must not ask for another round.
        QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
    }
};

bool isLiteralLine(const QString& line) { return line.startsWith(QLatin1Char(' ')) && !line.trimmed().isEmpty(); }

// A line of a box's text that starts with a space is something to type as it stands (an
// example command): it is shown on a line of its own and never broken, the box growing for
// it as far as the screen allows; the other lines wrap as usual. A text without such a line
// is left as it is, in the box's usual format.
QString withLiteralLines(const QString& text, Qt::TextFormat& format) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    format = Qt::AutoText;
    if (std::none_of(lines.begin(), lines.end(), isLiteralLine)) return text;
    format = Qt::RichText;
    QString rich;
    QStringList paragraph;
    const auto endParagraph = [&] {
        if (!paragraph.isEmpty()) rich += QStringLiteral("<p>") + paragraph.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
        paragraph.clear();
    };
    for (const QString& line : lines) {
        if (isLiteralLine(line)) {
            endParagraph();
            rich += QStringLiteral("<p style=\"white-space:pre\">") + line.trimmed().toHtmlEscaped() + QStringLiteral("</p>");
        } else if (line.isEmpty()) {
            endParagraph();
        } else {
            paragraph << line.toHtmlEscaped();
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

gstr fromQString(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return gstr(bytes.constData(), static_cast<int32_t>(bytes.size()));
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
    Qt::TextFormat format = Qt::AutoText;
    const QString shown = withLiteralLines(text, format);
    auto* box = new gtitledMessageBox(iconOf(type), caption, QString(), buttonsOf(type), owner);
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
    std::unique_ptr<QMessageBox> box(makeMessageBox(owner, text, caption, type));
    if (!call) {
        box->exec();
        return messageBoxAnswer(*box, type);
    }
    call->exec(*box);
    if (call->currentState() == gguiCall::state::cancelled) return call->cancelledAnswer();
    return messageBoxAnswer(*box, type);
}
