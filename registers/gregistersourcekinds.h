// Installs the source kinds that the register classes accept after SOURCE and that live
// with the register classes themselves (G2 PARAMETER, PARAMETER, SUMMARY, for digital
// registers DIGITAL, for bistate registers GRAND SUMMARY). Kinds that follow devices,
// programs or other stations are installed by their own parts of the program.
#pragma once

void ginstallStringSourceKinds();
void ginstallDigitalSourceKinds();
void ginstallBistateSourceKinds();
void ginstallAnalogSourceKinds();
