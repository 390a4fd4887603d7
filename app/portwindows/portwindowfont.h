// The fixed-pitch font of the port windows' text: Courier New (or the nearest typewriter
// face) at the size of the default GUI font, normal weight.
#pragma once

#include <QFont>

QFont portWindowFont();
// The place of one character of that font in a port window's text: a whole pixel count no
// narrower than the font draws a character (a fraction of a pixel more, on many screens), as
// places a fraction too narrow would add up along a line and cut its last characters off.
int portWindowCharWidth(const QFont& font);
