// The station loader on a station file (the whole input) with every kind this program can
// make installed: parameters, reply masks, drivers of both families, the four register classes, ports
// with their devices, screens with their objects and controls, pictures, programs and uplink requests. Port threads
// are kept from starting, and control programs never start. Every load ends with one of the loader's results and a line inside the file,
// loads the same way a second time, leaves no station behind when it fails, and the
// station always unloads to empty tables.
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "fuzz/fuzzsupport.h"
#include "fuzz/stationsupport.h"
#include "platform/testfolders.h"
#include "programs/gprogramobject.h"
#include "registers/gregister.h"
#include "screens/gimagecodec.h"
#include "screens/gscreen.h"
#include "station/gobjectkind.h"
#include "station/gstationservices.h"
#include "station/gstationloader.h"
#include "uplink/guplinkrequest.h"

namespace {

fuzz::memoryFile* stationFile = nullptr;

struct loaded {
    int result;
    int32_t line;
};

loaded load() {
    gfileName file;
    file.path.assign(stationFile->path().c_str());
    loaded l{-1, -1};
    l.result = loadStationFile(file, &l.line);
    if (l.result != gloadOk) FUZZ_CHECK(gstationLoaded.load() == 0);
    // What the load posted runs to its end before the station closes; a close racing the
    // executor made an input's coverage differ from run to run.
    if (l.result == gloadOk) fuzz::drainWorkQueue();
    FUZZ_CHECK(closeAllPorts(gtimeout(5000)) == 1);
    closeStation();
    FUZZ_CHECK(unloadStation() == 1);
    FUZZ_CHECK(localRegisterTable().count() == 0);
    FUZZ_CHECK(gobjectKind::port().table.count() == 0);
    FUZZ_CHECK(gobjectKind::mask().table.count() == 0);
    FUZZ_CHECK(gobjectKind::driver().table.count() == 0);
    FUZZ_CHECK(gobjectKind::g2driver().table.count() == 0);
    FUZZ_CHECK(gobjectKind::parameter().table.count() == 0);
    FUZZ_CHECK(gobjectKind::screen().table.count() == 0);
    FUZZ_CHECK(gobjectKind::image().table.count() == 0);
    FUZZ_CHECK(gobjectKind::request().table.count() == 0);
    FUZZ_CHECK(gobjectKind::program().table.count() == 0);
    gundefinedObjects = 0;
    return l;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // libFuzzer's rare-feature bookkeeping took a third of the run here (fuzz/README.md).
    fuzz::defaultFlags(argc, argv, {"-entropic=0"});
    static platform::TestHome home("orvant-fuzz-station");
    static fuzz::memoryFile file("fuzz.stn");
    stationFile = &file;
    static gimageCodec codec;
    // In the core start-up's order: the station's services, the kinds, the screens last.
    gstationServices::install({.pictureCodec = &codec});
    fuzz::installStationKinds();
    gprogramInstallKind();
    guplinkRequestInstallKind();
    gscreenInstallKinds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    stationFile->replace(data, size);
    const loaded first = load();
    FUZZ_CHECK(first.result >= gloadOk && first.result <= gloadLineTooLong);
    int32_t lines = 1;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    FUZZ_CHECK(first.line >= 0 && first.line <= lines);
    const loaded second = load();
    FUZZ_CHECK(second.result == first.result && second.line == first.line);
    return 0;
}
