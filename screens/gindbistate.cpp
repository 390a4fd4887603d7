#include "screens/gindbistate.h"

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "registers/gregister.h"
#include "screens/gblink.h"
#include "screens/gdc.h"
#include "screens/ginddrawn.h"
#include "screens/gindregister.h"
#include "screens/gscreen.h"
#include "station/gkeyword.h"

namespace {

constexpr int stateWords[gindBistate::stateCount] = {keywordMaskedState, keywordErrorState, keywordOffState,
                                                     keywordOnState, keywordBlinkState};

}  // namespace

gindBistate::gindBistate(gscreen* owner, std::unique_ptr<gindPrimitive> s) : gindIndicator(owner), shape(std::move(s)) {}

int gindBistate::parseKeyword(int id, const gstr& value) {
    if (id == keywordRegister) {
        const int result = gparseRegisterName(value, *screen, reg);
        if (result == accepted) listenTo(*reg);
        return result;
    }
    for (int i = 0; i < stateCount; ++i) {
        if (stateWords[i] != id) continue;
        if (states[i]) return givenTwice;
        states[i].reset(shape->createStateInfo());
        child = states[i].get();
        return accepted;
    }
    const int result = shape->parseKeyword(id, value);
    if (result != unknownKeyword) return result;
    return gindIndicator::parseKeyword(id, value);
}

void gindBistate::computeBounds() {
    grect united;
    for (auto& info : states) {
        if (!info) continue;
        const grect area = shape->getBounds(*info);
        if (area.isEmpty()) continue;
        if (united.isEmpty()) {
            united = area;
        } else {
            grect both;
            both.unite(united, area);
            united = both;
        }
    }
    bounds = united;
}

void gindBistate::end() {
    shape->end();
    computeBounds();
}

int gindBistate::validate() {
    bool anyState = false;
    for (auto& info : states) anyState = anyState || info != nullptr;
    return shape->validate() && reg && anyState ? gindIndicator::validate() : 0;
}

int gindBistate::isActive() { return reg && reg->hidden == 1 ? 0 : 1; }

gindBistate::state gindBistate::chosenState() const {
    if (reg->isMasked()) return masked;
    if (reg->invalid != 0) return error;
    if (reg->condition == 1 || reg->latch == 2) {
        return reg->isActive() && gblink::phase() == 1 ? blinking : on;
    }
    return off;
}

void gindBistate::draw(gdc& dc) {
    if (gindObjectInfo* info = states[chosenState()].get()) shape->draw(dc, *info, nullptr);
}

int gindBistate::isTransmitted() { return reg && reg->local == 1 ? 0 : 1; }

void gindBistate::transmit(gstream& stream) {
    if (!isTransmitted()) return;
    stream.writeByte(gscreenObjectType::bistate);
    shape->transmit(stream);
    transmitState(stream);
    reg->name.writeTo(stream);
    for (auto& info : states) {
        stream.writeByte(info ? 1 : 0);
        if (info) info->transmit(stream);
    }
}

void gindBistate::receive(gstream& stream) {
    shape->receive(stream);
    receiveState(stream);
    gstr name;
    name.readFrom(stream);
    if (name.isNull() || name.length() == 0) throw fsocketError(fsocketError::protocolError);
    reg = gfindScreenRegister(*screen, name);
    listenTo(*reg);
    for (auto& info : states) {
        uint8_t present = 0;
        if (stream.readByte(present) == 0) continue;
        info.reset(shape->createStateInfo());
        info->receive(stream, screen->connection());
    }
}

gregister* gindBistate::getContextRegister(uint32_t& bits) {
    bits = 0;
    if (!reg || reg->hidden == 1) return nullptr;
    bits = gcontextCommandsOf(*reg);
    return reg;
}

void gindBistate::reloadImages() {
    int any = 0;
    for (auto& info : states) {
        if (info) any |= info->reloadImage();
    }
    if (!any) return;
    gwindowRef& window = screen->windowRef();
    auto redraw = [&](const grect& r) {
        if (r.isEmpty()) return;
        grect shifted;
        r.offset(shifted, -screen->bounds.x1, -screen->bounds.y1);
        window.redrawRect(shifted);
    };
    redraw(bounds);
    computeBounds();
    redraw(bounds);
}

void gindBistate::acknowledge() {
    if (reg) reg->acknowledge();
}

int gindBistate::hasAlarm() { return reg && reg->level == gregister::levelAlarm ? 1 : 0; }

int gindBistate::hasUnacknowledgedAlarm() { return reg && reg->isActive() ? 1 : 0; }

void gindBistate::registerDataChanged() {
    if (!reg) return;
    int substituted = 0;
    for (auto& info : states) {
        if (info) substituted += info->updateText(*reg);
    }
    if (substituted) invalidate(1);
}
