// The program's icon (icon 128): the windows of the program carry it, the main window and
// dialogs through the application, the screen windows of the multiple-document area
// (whose frames would otherwise show the toolkit's own) each themselves.
#pragma once

#include <QIcon>

const QIcon& gprogramIcon();
