// The uplink's part of the start-up: the REQUEST kind, and the station's step that tells
// the uplink ports which serial ports the station itself uses.
#pragma once

void guplinkInstall();
