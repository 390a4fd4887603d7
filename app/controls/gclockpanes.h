// The clock panes of a status bar: the date in the locale's short form and the time of day
// in 24 hours, in local time or in UTC while the UseGMT setting is on. The time is read
// through the foundation's clock and zone.
#pragma once

class QLabel;

void gshowClock(QLabel& datePane, QLabel& timePane);
