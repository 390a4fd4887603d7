/*
 * Fills both panes from a single reading of the clock, so date and time can't come from different
 * sides of midnight.
 */
#include "app/controls/gclockpanes.h"

#include <QDate>
#include <QLabel>
#include <QLocale>
#include <QTime>

#include "foundation/gdatetime.h"

void gshowClock(QLabel& datePane, QLabel& timePane) {
    gdateTime now;
    now.fromSeconds(gnowSeconds(gUseGMT.load() != 0 ? 1 : 0));
    datePane.setText(QLocale().toString(QDate(now.year, now.month, now.day), QLocale::ShortFormat));
    timePane.setText(QTime(now.hour, now.minute, now.second).toString(QStringLiteral("HH:mm:ss")));
}
