/*
 * Shows a text in which "%" stands for a register's shown name. Keywords or a peer's stream give
 * the same template, and both routes put the label at the head of a one-way list that the register
 * anchors. refreshText, called on that head, turns each label's template into the text that draw
 * later copies. The register's data mutex covers the reading of the name, the label's own lock the
 * finished text.
 */
#include "screens/gindlabel.h"

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "registers/gregister.h"
#include "screens/gdc.h"
#include "screens/ginddrawn.h"
#include "screens/gindprimitive.h"
#include "screens/gindregister.h"
#include "screens/gscreen.h"
#include "station/gkeyword.h"

gindLabel::~gindLabel() {
    if (!reg) return;
    // The head hands the list to its successor. Elsewhere the label before this one has to be
    // found by walking, since the links run one way.
    if (reg->firstTextIndicator() == this) {
        reg->setFirstTextIndicator(nextLabel);
        return;
    }
    for (auto* label = static_cast<gindLabel*>(reg->firstTextIndicator()); label; label = label->nextLabel) {
        if (label->nextLabel != this) continue;
        label->nextLabel = nextLabel;
        return;
    }
}

void gindLabel::joinLabels(gregister& r) {
    reg = &r;
    // The new label goes in front, so the list runs from newest to oldest. The cast relies on the
    // register's text indicators being gindLabels.
    nextLabel = static_cast<gindLabel*>(r.firstTextIndicator());
    r.setFirstTextIndicator(this);
}

int gindLabel::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordRegister: {
        if (reg) return givenTwice;
        gregister* found = nullptr;
        const int result = gparseRegisterName(value, *screen, found);
        if (result == accepted) joinLabels(*found);
        return result;
    }
    case keywordText: {
        // TEXT excludes PREFIX and SUFFIX whichever comes first: this test catches the later TEXT,
        // the one below a later PREFIX or SUFFIX.
        if (!textTemplate.isNull() || !prefix.isNull() || !suffix.isNull()) return givenTwice;
        return readTextItem(textTemplate, value);
    }
    case keywordPrefix:
    case keywordSuffix: {
        gstr& target = id == keywordPrefix ? prefix : suffix;
        if (!textTemplate.isNull()) return givenTwice;
        return readTextItem(target, value);
    }
    case keywordStyle: return font.parseKeyword(value);
    case keywordBounds: return gparseBounds(value, bounds);
    default: return gindObject::parseKeyword(id, value);
    }
}

void gindLabel::end() {
    // Percents in the prefix and suffix are doubled to stay literal around the one "%" for the
    // name. PREFIX "Rate: 5%" gives "Rate: 5%%%", read as a literal "%" and then the name.
    if (textTemplate.isNull()) {
        gstr built = gdoublePercents(prefix.isNull() ? gstr("") : std::move(prefix));
        built.append("%", 1);
        const gstr after = gdoublePercents(suffix.isNull() ? gstr("") : std::move(suffix));
        built.append(after.data(), after.length());
        textTemplate.take(built);
    }
    prefix = gstr();
    suffix = gstr();
}

// A register is required because refreshText and transmit use reg unchecked.
int gindLabel::validate() { return !bounds.isEmpty() && reg ? gindObject::validate() : 0; }

int gindLabel::isActive() { return reg && reg->isHidden() ? 0 : 1; }

int gindLabel::isTransmitted() { return reg && reg->isKeptLocal() ? 0 : 1; }

gregister* gindLabel::getContextRegister(uint32_t& bits) {
    bits = 0;
    if (!reg || reg->isHidden()) return nullptr;
    bits = gcontextCommandsOf(*reg) & gcontextCommand::setTitle;
    return reg;
}

gstr gindLabel::text() const {
    std::lock_guard<std::mutex> hold(m_textLock);
    gstr copy;
    copy.assignFrom(m_text);
    return copy;
}

void gindLabel::draw(gdc& dc) {
    dc.selectTextStyle(font.textStyle);
    const gstr shown = text();
    dc.device().drawText(gdc::exclusive(bounds), shown.view(), dc.textFormat());
}

void gindLabel::refreshText() {
    for (gindLabel* label = this; label; label = label->nextLabel) {
        gstr built;
        int count = 0;
        {
            gmutexLock hold(label->reg->dataMutex(), gtimeout::infinite);
            count = built.substitutePercent(label->textTemplate, label->reg->shownName());
        }
        {
            std::lock_guard<std::mutex> hold(label->m_textLock);
            label->m_text.take(built);
        }
        // A count of 0 means the name does not occur, so a rename leaves the picture as it was.
        if (count && !label->bounds.isEmpty()) label->screen->addDirtyRect(label->bounds);
    }
}

void gindLabel::transmit(gstream& stream) {
    if (!isTransmitted()) return;
    stream.writeByte(gscreenObjectType::label);
    transmitState(stream);
    reg->name.writeTo(stream);
    if (stream.peerVersion() >= gpeerSince::textTemplates) {
        textTemplate.writeTo(stream);
    } else {
        // The text before the first single "%", and the rest with the name put in.
        const std::string_view t = textTemplate.view();
        std::string before;
        size_t i = 0;
        // For "50%% of % full, 100%%" this collects "50% of " and stops at the single "%"; the
        // rest becomes " full, 100%".
        for (; i < t.size(); ++i) {
            if (t[i] != '%') {
                before.push_back(t[i]);
            } else if (i + 1 < t.size() && t[i + 1] == '%') {
                before.push_back('%');
                ++i;
            } else {
                break;
            }
        }
        gstr(before.data(), static_cast<int32_t>(before.size())).writeTo(stream);
        gstr after("");
        if (i < t.size()) {
            const gstr rest(t.data() + i + 1, static_cast<int32_t>(t.size() - i - 1));
            gmutexLock hold(reg->dataMutex(), gtimeout::infinite);
            // The older form has one place for the name, so a further "%" is filled with the
            // present name.
            after.substitutePercent(rest, reg->shownName());
        }
        after.writeTo(stream);
    }
    font.transmit(stream);
}

void gindLabel::receive(gstream& stream) {
    receiveState(stream);
    gstr name;
    name.readFrom(stream);
    if (name.isNull() || name.length() == 0) throw fsocketError(fsocketError::protocolError);
    joinLabels(*gfindScreenRegister(*screen, name));
    if (stream.peerVersion() >= gpeerSince::textTemplates) {
        textTemplate.readFrom(stream);
    } else {
        gstr before, after;
        before.readFrom(stream);
        after.readFrom(stream);
        // Both parts arrive as literal text. Doubling their percents restores a template: "50% of
        // " and " full, 100%" give "50%% of % full, 100%%".
        gstr built = gdoublePercents(before);
        built.append("%", 1);
        const gstr rest = gdoublePercents(after);
        built.append(rest.data(), rest.length());
        textTemplate.take(built);
    }
    font.receive(stream);
}
