/*
 * Brings the control buttons of open screens up to date in two steps: the public call only queues
 * the work on the application object, and the queued function then goes through the open documents
 * and popups in that object's thread. The caller therefore returns before anything has changed.
 */
#include "app/screenwindows/gshowncontrols.h"

#include <QCoreApplication>

#include "app/screenwindows/cpopupscreendialog.h"
#include "app/screenwindows/cscreendoc.h"
#include "app/screenwindows/cscreenview.h"
#include "screens/gscreen.h"
#include "station/greference.h"

namespace {

void refreshShownControlsNow() {
    for (CScreenDoc* doc : CScreenDoc::openDocuments()) {
        gscreen* screen = doc->getScreen();
        if (doc->isClosed() || !screen || !doc->view()) continue;
        // A remote station's screens are read under its lock, and only while they are the
        // ones the window was opened on.
        greferenceLock hold(doc->station());
        // Without a connection, this test passes; a differing generation skips only this document.
        if (gstationConnection* connection = doc->station().connection();
            connection && connection->generation.load() != doc->station().cachedA)
            continue;
        if (screen->windowRef().window() == doc->view()) screen->updateControlsForUser();
    }
    for (CPopupScreenDialog* popup : CPopupScreenDialog::openPopups()) popup->refreshControls();
}

}  // namespace

void grefreshShownControls() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(application, &refreshShownControlsNow, Qt::QueuedConnection);
}
