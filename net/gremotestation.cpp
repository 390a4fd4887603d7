#include "net/gremotestation.h"

#include "net/gpeerprotocol.h"
#include "screens/gscreen.h"

using namespace gpeer;

// The base keeps references to the pictures and registers, which are built after it.
gremoteStationMirror::gremoteStationMirror()
    : greceivedScreens(registerTable, pictures),
      registerTable(100, [] { return static_cast<gdatabaseObject*>(new gregister); }) {}

gremoteStationMirror::~gremoteStationMirror() { clear(); }

void gremoteStationMirror::clear() {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    screenTable.clear();
    registerTable.clear();
    pictures.removeAll();
    undefined = 0;
    m_registers = 0;
    m_screens = 0;
}

void gremoteStationMirror::itemReceived() {
    if (receptionRange.load() != 0) receptionPosition.fetch_add(1);
}

void gremoteStationMirror::readBody(gstream& stream, bool imagesExpected, uint8_t first) {
    if (imagesExpected) {
        if (first != codeImagesBegin) protocolError();
        gtransferProgress progress;
        progress.counting = receptionRange.load() != 0 ? 1 : 0;
        pictures.receive(stream, progress);
        receptionPosition.fetch_add(progress.counter.load());
        first = readByte(stream);
    } else {
        // A copy, for the build takes the bytes it reads from.
        const std::shared_ptr<const gfileBytes> read = localLibrary();
        std::unique_ptr<gfileBytes> bytes = read ? std::make_unique<gfileBytes>(*read) : nullptr;
        pictures.openFileFrom(bytes.get());
        // A bad library is the local station's to tell: nothing is asked for a remote one.
        pictures.takeBadLibrary();
    }
    struct closeLibrary {
        gbitmapHashtable& p;
        bool local;
        ~closeLibrary() {
            if (local && p.isFileOpen()) p.closeFile();
        }
    } closer{pictures, !imagesExpected};
    if (first != bodyScreen) protocolError();
    undefined = 0;
    for (;;) {
        const uint8_t entry = readByte(stream);
        if (entry == bodyEnd) break;
        if (entry == bodyRegister || entry == bodyRegisterOld) {
            readRegister(stream, entry);
            ++m_registers;
        } else if (entry == gstationItem::screen) {
            gscreenReceiveItem(stream, *this);
            ++m_screens;
        } else {
            protocolError();
        }
        itemReceived();
    }
    // Every name the screens used is defined by now. An indicator fixed its register's
    // class when it named it; a register item of another class was refused on arrival.
    if (undefined != 0) protocolError();
}

void gremoteStationMirror::readRegister(gstream& stream, uint8_t format) {
    gstr name;
    name.readFrom(stream, 1);
    if (name.isNull() || name.length() == 0) protocolError();
    gregister* reg = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex);
        // A placeholder a screen made is defined now; a new register is counted by the table
        // and defined at once, leaving the count as it was.
        --undefined;
        reg = static_cast<gregister*>(registerTable.crossReference(name, undefined));
        if (reg->defined) {
            ++undefined;
            protocolError();
        }
        reg->defined = 1;
    }
    reg->becomeMirrorOf(this);
    reg->readFromStream(stream, format);
}

void gremoteStationMirror::readCurrentUser(gstream& stream) {
    const uint8_t code = readByte(stream);
    // The server stopped before the transfer's end.
    if (code == codeServerStops) throw fsocketError(fsocketError::closedByPeer);
    if (code == codeOtherUser) {
        gmutexLock hold(record.mutex, gtimeout::infinite);
        record.readOther(stream);
    } else if (code != codeNobody) {
        protocolError();
    }
}

gregister* gremoteStationMirror::mirror(const gstr& name) {
    auto* reg = static_cast<gregister*>(registerTable.find(name));
    return reg && reg->defined ? reg : nullptr;
}

gscreen* gremoteStationMirror::screen(const gstr& name) {
    auto* found = static_cast<gscreen*>(screenTable.find(name));
    return found && found->defined ? found : nullptr;
}
