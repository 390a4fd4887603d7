// The pictures of the data capture window's tool-bar buttons, drawn here at the bar's 16 by
// 15 pixels: a disk to save, a printer, two sheets to copy, a red dot and a black square to
// start and stop capturing, a text and a hex sign for the two forms, two bars to suspend, a
// green arrow to resume and an arrow with a stop line to send one command.
#pragma once

#include <QIcon>
#include <QSize>
#include <cstdint>

inline constexpr QSize gcaptureToolImageSize{16, 15};

// The picture of the command's button; a null icon for a command without a button.
QIcon gcaptureToolImage(uint32_t command);
