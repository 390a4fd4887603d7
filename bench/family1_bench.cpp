// First-family transactions on one port at DELAY 0 against the simulated device, beside
// the bare request/reply round trip over the same kind of pseudo-terminal: what the
// transaction engine, the reply matching and the delivery cost on top of the line.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "devices/gcommandstep.h"
#include "devices/gdriverpolled.h"
#include "devices/jserialport.h"
#include "foundation/gworkqueue.h"
#include "registers/gregister.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "tools/simdevice/ptydevice.h"

namespace {

const char* script = "EXPECT \"T?\\r\" REPLY \"T=21.5\\r\"\n";

void BM_BareRoundTrip(benchmark::State& state) {
    simdevice::PtyDevice sim;
    std::string error;
    if (!sim.start(script, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    jserialHandle line;
    if (!line.open(sim.path().c_str(), 9600, 8, 0, 1, 0)) {
        state.SkipWithError("cannot open the line");
        return;
    }
    for (auto _ : state) {
        line.write("T?\r", 3);
        char c = 0;
        do {
            if (!line.readByte(&c, 1000)) {
                state.SkipWithError("no reply");
                return;
            }
        } while (c != '\r');
    }
    state.SetItemsProcessed(state.iterations());
    line.close();
}

int feed(gstationObject& object, int id, const char* value) { return object.dispatchKeyword(id, gstr(value)); }

void BM_FirstFamilyTransaction(benchmark::State& state) {
    stationKeywordTable();
    gregisterInstallKinds();
    ginstallSerialPorts();
    gdriverPolled::install();
    simdevice::PtyDevice sim;
    std::string error;
    if (!sim.start(script, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    gdatabaseObject* mask = gobjectKind::mask().defineObject(gstr("benchMask"));
    feed(*mask, keywordPattern, "\"T=#+.#+\"");
    feed(*mask, keywordSuffix, "\"\\r\"");
    feed(*mask, keywordTimeout, "1");
    feed(*mask, keywordBufferSize, "32");
    feed(*mask, keywordEnd, "");
    gdatabaseObject* driver = gobjectKind::driver().defineObject(gstr("BENCH"));
    feed(*driver, keywordCommand, "t, \"T?\\r\", temp");
    feed(*driver, keywordResponse, "temp, benchMask");
    feed(*driver, keywordEnd, "");

    auto port = std::make_unique<jserialPort>();
    port->name.assign("BENCHPORT");
    port->devicePath.assign(sim.path().c_str());
    port->baudRate = 9600;
    port->dataBits = 8;
    port->parity = 0;
    port->stopBits = 1;
    port->flowControl = 0;
    port->lineTerminator = 1;
    port->delay = gtimeout(0);
    port->waitForData = 0;
    auto* device = dynamic_cast<gdriverPolled*>(port->findDevice(gstr("BENCH")));
    if (device == nullptr || (feed(*device, keywordEnd, ""), !device->bind())) {
        state.SkipWithError("the driver did not bind");
        return;
    }
    // A polling sequence of two steps, as a port runs it: the delivery of one reply on the
    // executor overlaps the next exchange on the line.
    gdriverCommandStep first(port.get(), *device->findCommand(gstr("t")), 0, nullptr);
    gdriverCommandStep second(port.get(), *device->findCommand(gstr("t")), 1, nullptr);
    first.prepare();
    second.prepare();
    gdriverCommandStep* steps[2] = {&first, &second};
    int64_t turn = 0;
    gworkQueue::instance().start();
    if (!port->open(1, 0)) {
        state.SkipWithError("cannot open the port");
        return;
    }
    for (auto _ : state) {
        if (!steps[turn++ & 1]->execute(0)) {
            state.SkipWithError("the transaction failed");
            break;
        }
    }
    first.bufferFree.wait(gtimeout::infinite);
    second.bufferFree.wait(gtimeout::infinite);
    state.SetItemsProcessed(state.iterations());
    port->handle.close();
    gworkQueue::instance().stop();
    gworkQueue::instance().drain();
    gobjectKind::driver().table.clear();
    gobjectKind::mask().table.clear();
}

}  // namespace

BENCHMARK(BM_BareRoundTrip)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FirstFamilyTransaction)->UseRealTime()->MinTime(2.0);
