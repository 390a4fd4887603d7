// The fixed-pitch font of the port windows' text: Courier New (or the nearest typewriter
// face) at the size of the default GUI font, normal weight.
#pragma once

#include <QFont>

QFont portWindowFont();
