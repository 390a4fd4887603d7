// A button of a dialog's own among a button box's standard ones, made to look like them.
#pragma once

class QDialogButtonBox;
class QPushButton;

// An "OK" that the dialog presses itself (no default button, no accepted signal of the
// box) and that looks like the box's standard buttons beside it: with the style's OK icon
// wherever the style gives those buttons icons.
QPushButton* gaddOwnOkButton(QDialogButtonBox& buttons);
