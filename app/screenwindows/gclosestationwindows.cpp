/*
 * Goes through the open screen documents and then the popups, closing each one whose screen
 * belongs to the given connection, compared by address.
 */
#include "app/screenwindows/gclosestationwindows.h"

#include <vector>

#include "app/screenwindows/cpopupscreendialog.h"
#include "app/screenwindows/cscreendoc.h"
#include "screens/gscreen.h"

void gcloseStationWindows(const gscreenConnection& station) {
    // Copies: a closing window runs code of its own, which may change the lists.
    const std::vector<CScreenDoc*> documents = CScreenDoc::openDocuments();
    for (CScreenDoc* doc : documents) {
        // A document may have no screen; it then belongs to no station and is left open.
        const gscreen* screen = doc->getScreen();
        if (screen && screen->connection() == &station) doc->closeDocument();
    }
    const std::vector<CPopupScreenDialog*> popups = CPopupScreenDialog::openPopups();
    for (CPopupScreenDialog* popup : popups)
        if (!popup->screenGone() && popup->screen().connection() == &station) popup->stationClosing();
}
