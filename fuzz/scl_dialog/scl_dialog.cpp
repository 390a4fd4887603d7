// A dialog as a computer that shows it reads it: the first byte picks the sender's version,
// then the dialog with its values (50), then updates one after another (51's body). What
// is accepted must lay out within the window system's bounds and must read back the same
// when written again.
#include "fuzz/fuzzsupport.h"
#include "scl/scldialog.h"
#include "scl/scldialogunits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t version = 0;
    if (!fuzz::takeVersion(data, size, version)) return 0;
    guiCharWidth = 7;
    guiCharHeight = 13;
    sclDialogMirror dialog;
    const bool accepted = fuzz::readAccepted(data, size, version, [&](gmemoryStream& s) {
        dialog.receiveDialog(s);
        while (s.remaining() > 0) dialog.receiveUpdate(s);
    });
    if (!accepted) return 0;
    const fuzz::bytes form = fuzz::written(version, [&](gstream& s) { dialog.transmitDialog(s); });
    sclDialogMirror again;
    FUZZ_CHECK(fuzz::readAccepted(form.data(), form.size(), version, [&](gmemoryStream& s) { again.receiveDialog(s); }));
    FUZZ_CHECK(fuzz::written(version, [&](gstream& s) { again.transmitDialog(s); }) == form);
    dialog.layout();
    const sclDialogGeometry g = dialog.geometry();
    FUZZ_CHECK(g.clientWidth >= 0 && g.clientWidth <= sclDialogUnits::maxPixels);
    FUZZ_CHECK(g.clientHeight >= 0 && g.clientHeight <= sclDialogUnits::maxPixels);
    return 0;
}
