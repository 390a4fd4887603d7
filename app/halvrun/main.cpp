// halvrun: the operating program. Starts the application object, runs the window's event
// loop until the main window has closed (its close may keep the window and the station),
// and ends through the application's exit.
#include <QApplication>
#include <QStringList>

#include "app/cstationapp.h"
#include "app/gshellhooks.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ORVANT"));

    // Networking, the uplink ports and the station's programs fill their steps here when
    // they are part of the program.
    gshellHooks hooks;
    CStationApp app(std::move(hooks));

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    int code = 0;
    if (app.initInstance(arguments)) {
        code = QApplication::exec();
    }
    const int exitCode = app.exitInstance();
    return code != 0 ? code : exitCode;
}
