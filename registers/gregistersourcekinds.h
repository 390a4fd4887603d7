// Installs the source kinds that the string and digital classes accept after SOURCE and
// that live with the register classes themselves (G2 PARAMETER, PARAMETER, SUMMARY, and
// for digital registers DIGITAL). Kinds that follow devices, programs or other stations
// are installed by their own parts of the program.
#pragma once

void ginstallStringSourceKinds();
void ginstallDigitalSourceKinds();
