// The application's message-box core: every message box of the program is shown here, in
// the GUI thread, from the platform's message-box flags (buttons in bits 0x0F, icon in
// bits 0xF0) to the answer's id (gidOk, gidCancel, ...).
#pragma once

#include <QString>
#include <cstdint>

#include "foundation/gstr.h"

class QFontMetrics;
class QMessageBox;
class QWidget;
class gguiCall;

// A type bit of the program's own boxes, above the bits that programs and peers pass
// around: a box without icon bits stays without icon (a program's plain message).
constexpr uint32_t gmbNoDefaultIcon = 0x100;

// The icon a box without icon bits gets by its buttons: the exclamation mark for OK,
// OK/Cancel and Yes/No/Cancel, the question mark for Yes/No, none for the others and for a
// box marked gmbNoDefaultIcon.
uint32_t withDefaultIcon(uint32_t type);

// What a box of that type answers when it is closed without a button: its cancelling
// button (OK for a box with OK alone).
int cancellingAnswer(uint32_t type);

// Builds the box for the type (with the default icon when it has none); the caller runs it.
// The box is at least as wide as its title in a title bar, and a line of the text that
// starts with a space (an example command) is shown whole on a line of its own.
QMessageBox* makeMessageBox(QWidget* owner, const QString& text, const QString& caption, uint32_t type);
// The answer id of the button that closed the box; the box's cancelling answer when it was
// taken away.
int messageBoxAnswer(const QMessageBox& box, uint32_t type);

// Runs the box, for a call when one is given (taken away when the call is cancelled), and
// answers the id.
int runMessageBox(gguiCall* call, QWidget* owner, const QString& text, const QString& caption, uint32_t type);
// The text with a place to break (an invisible one) after each letter of every run of it
// that has no place to break and is wider than `widest` pixels in those metrics: such a run
// (a digest, names run together) breaks at the edge of its window instead of widening it.
QString gbreakLongRuns(const QString& text, const QFontMetrics& metrics, int widest);

// The caption of the program's own boxes: its name.
QString applicationCaption();
