// The report of a failed station program: the report text, and the program's text with the
// failing place marked. Shown at once (the calling thread waits until it is closed) or
// posted to the main window (nothing without one).
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>

#include "foundation/gstr.h"

class QPlainTextEdit;
class gguiOwner;

// The program text as the dialog shows it: tabs expanded to stops every 4 columns; the
// error position moves by the characters added before it. Answers the moved position
// (clamped to the text).
int32_t expandTabsForReport(const gstr& programText, int32_t errorPosition, gstr& prepared);

class gscriptErrorDialog : public QDialog {
public:
    // The program text is taken as it is; the dialog prepares it.
    gscriptErrorDialog(const gstr& report, const gstr& programText, int32_t errorPosition, QWidget* parent);
    QString reportText() const;
    const QPlainTextEdit* programView() const { return m_program; }

private:
    QString m_report;
    QPlainTextEdit* m_program;
};

// post false: shows the dialog and returns when it is closed, or as soon as the owner (may
// be null) cancels, which takes the dialog away; post true: hands it to the main window and
// returns at once.
void gsclErrorDialog(const gstr& report, const gstr& programText, int32_t errorPosition, bool post,
                     const std::shared_ptr<gguiOwner>& owner);
