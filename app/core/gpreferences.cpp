/*
 * Gives the three shared switches their storage, each starting at zero.
 */
#include "app/core/gpreferences.h"

std::atomic<int> gpreferences::useSpeaker{0};
std::atomic<int> gpreferences::redundantConnect{0};
std::atomic<int> gpreferences::showLocalOnly{0};
