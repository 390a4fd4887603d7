// The prompts of running controls and of remote stations' controls: a message box, a
// confirmation and a one-line input. The calling thread (a control's or a connection's)
// waits for the answer; the owner (the controls' prompt owner for this station's controls,
// the connection's for a remote station's) takes the prompt away when it cancels or stops
// running, and a prompt taken away counts as neither OK nor Yes.
#pragma once

#include <QDialog>
#include <memory>

#include "foundation/gstr.h"

class QLabel;
class QLineEdit;
class gguiOwner;

enum class gsclMessageKind : int { information = 0, plain = 1, error = 2 };

void gsclMessageBox(const gstr& caption, gsclMessageKind kind, const gstr& text, const std::shared_ptr<gguiOwner>& owner);
// An OK/Cancel box (yesNo false) or a Yes/No box: 1 for OK respectively Yes, else 0.
int gsclConfirmBox(const gstr& caption, bool yesNo, const gstr& text, const std::shared_ptr<gguiOwner>& owner);
// The Scl Control dialog: 1 with the entered text in value after OK, 0 after Cancel (value
// unchanged). A text with a character past Latin-1 is refused at OK, and the dialog stays.
int gsclInputDialog(const gstr& caption, const gstr& prompt, gstr& value, const std::shared_ptr<gguiOwner>& owner);

// The Scl Control dialog: the prompt above one edit, OK and Cancel beside them, as wide as
// the prompt (at most 60% of the screen, the prompt wrapping within it, a run with no place to
// break breaking anywhere; at least the edit's own width); the caption is the window's title.
class gsclControlDialog : public QDialog {
public:
    // The entry's width in dialog units, the least the prompt's column takes.
    static constexpr int entryWidthUnits = 110;

    gsclControlDialog(const QString& caption, const QString& prompt, const QString& value, QWidget* parent);
    QString value() const;
    QLineEdit* edit() const { return m_edit; }
    // Closes the dialog as accepted unless the entry holds a character past Latin-1: that
    // is refused with the message, and the entry has the keyboard with its text selected.
    void accept() override;

private:
    QLabel* m_prompt;
    QLineEdit* m_edit;
};
