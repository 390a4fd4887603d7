/*
 * Draws a register's value between a prefix and a suffix, and reads, sends and receives the
 * indicators that do so. The base class keeps templates, margins, styles and the masked and error
 * texts; the digital, string and analog classes supply their kind of supplement and append the
 * value in formatValue. Configuration goes through parseKeyword, end and validate, while a peer's
 * data goes through receive, which reads the fields in the order transmit wrote them.
 * registerDataChanged builds the shown prefix and suffix from the templates and draw reads them,
 * both under m_textLock.
 */
#include "screens/gindregistertext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "foundation/fsocketerror.h"
#include "foundation/gnumformat.h"
#include "foundation/gstream.h"
#include "registers/ganalogsupplement.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "registers/gstringsupplement.h"
#include "registers/gvalueloginfo.h"
#include "screens/gblink.h"
#include "screens/gdc.h"
#include "screens/ginddrawn.h"
#include "screens/gindregister.h"
#include "screens/gscreen.h"
#include "station/gkeyword.h"

namespace {

// parseKeyword stores the font of entry i in styles[i], so the order here must match the style
// indices that draw uses.
constexpr int styleWords[gindRegisterText::styleCount] = {keywordOffStyle, keywordOnStyle, keywordBlinkStyle};

[[noreturn]] void protocolError() { throw fsocketError(fsocketError::protocolError); }

int parseMargin(const gstr& value, int32_t& margin) {
    if (margin != -1) return gstationObject::givenTwice;
    int32_t n = 0;
    if (gparseInt32(value.c_str(), n) != 1 || n < 0) return gstationObject::badValue;
    margin = n;
    return gstationObject::accepted;
}

int parseTemplate(const gstr& value, gstr& target, bool literal) {
    if (!target.isNull()) return gstationObject::givenTwice;
    gstr item;
    const int result = gstationObject::readTextItem(item, value);
    if (result != gstationObject::accepted) return result;
    // A literal text has its "%" doubled, so the later substitution gives back what was written;
    // otherwise each single "%" takes the register's name.
    target = literal ? gdoublePercents(item) : std::move(item);
    return gstationObject::accepted;
}

// The width of a text in the style, on one line when asked.
int32_t measure(gdc& dc, const gindFont& style, const gstr& text, uint32_t extraFormat = 0) {
    dc.selectTextStyle(style.textStyle);
    const platform::DrawRect r =
        dc.device().measureText(platform::DrawRect{0, 0, 100, 100}, text.view(), style.textStyle.format | extraFormat);
    return r.right;
}

void drawIn(gdc& dc, const gtextStyle& style, const grect& r, const gstr& text) {
    dc.selectTextStyle(style);
    dc.device().drawText(gdc::exclusive(r), text.view(), dc.textFormat());
}

gstr copyOf(const gstr& s) {
    gstr out;
    out.assignFrom(s);
    return out;
}

}  // namespace

// --- the register text base

int gindRegisterText::parseRegister(const gstr& value) {
    if (reg) return givenTwice;
    gregister* found = nullptr;
    const int result = gparseRegisterName(value, *screen, found);
    if (result != accepted) return result;
    // setRegister lets the derived class look up its supplement; without one the register is of
    // another class and the value is refused. reg is set only after that check, since drawing and
    // sending take a set reg to have a supplement.
    setRegister(*found);
    if (!getSupplement()) return badValue;
    reg = found;
    listenTo(*reg);
    return accepted;
}

int gindRegisterText::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordRegister: return parseRegister(value);
    case keywordPrefix:
    case keywordPrefix2:
        return parseTemplate(value, prefixTemplate, id == keywordPrefix);
    case keywordSuffix:
    case keywordSuffix2:
        return parseTemplate(value, suffixTemplate, id == keywordSuffix);
    case keywordLeftMargin: return parseMargin(value, leftMargin);
    case keywordRightMargin: return parseMargin(value, rightMargin);
    case keywordBounds: return gparseBounds(value, bounds);
    case keywordMaskedState:
    case keywordErrorState: {
        auto& state = id == keywordMaskedState ? maskedState : errorState;
        if (state) return givenTwice;
        state = std::make_unique<gindTextInfo>();
        child = state.get();
        return accepted;
    }
    default:
        break;
    }
    for (int i = 0; i < styleCount; ++i) {
        if (styleWords[i] != id) continue;
        if (styles[i]) return givenTwice;
        auto font = std::make_unique<gindFont>();
        const int result = font->parseKeyword(value);
        if (result == accepted) styles[i] = std::move(font);
        return result;
    }
    return gindIndicator::parseKeyword(id, value);
}

// Cuts the bounds into left margin, value and right margin, all with inclusive edges. Bounds of x
// 10 to 109 with margins 20 and 30 give 10 to 29, 30 to 79 and 80 to 109. Margins wider than the
// bounds leave textRect with x2 below x1, which draw takes as no room for the value.
void gindRegisterText::computeLayout() {
    if (leftMargin == -1) leftMargin = 0;
    if (rightMargin == -1) rightMargin = 0;
    leftRect = rightRect = textRect = grect();
    if (bounds.isEmpty()) return;
    textRect = bounds;
    // Edges past the coordinate range (a margin as wide as any bounds may be) stop at it.
    auto edge = [](int64_t x) {
        return static_cast<int32_t>(std::clamp<int64_t>(x, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
    };
    if (leftMargin > 0) {
        leftRect = grect(bounds.x1, bounds.y1, edge(int64_t{bounds.x1} + leftMargin - 1), bounds.y2);
        textRect.x1 = edge(int64_t{bounds.x1} + leftMargin);
    }
    if (rightMargin > 0) {
        rightRect = grect(edge(int64_t{bounds.x2} - rightMargin + 1), bounds.y1, bounds.x2, bounds.y2);
        textRect.x2 = edge(int64_t{bounds.x2} - rightMargin);
    }
}

void gindRegisterText::end() {
    computeLayout();
    if (prefixTemplate.isNull()) prefixTemplate = gstr("");
    if (suffixTemplate.isNull()) suffixTemplate = gstr("");
}

int gindRegisterText::validate() {
    // One style is enough: draw shows nothing in a condition whose style is missing.
    const bool anyStyle = styles[offStyle] || styles[onStyle] || styles[blinkStyle];
    return reg && getSupplement() && anyStyle ? gindIndicator::validate() : 0;
}

int gindRegisterText::isActive() { return reg && reg->isHidden() ? 0 : 1; }

int gindRegisterText::isTransmitted() { return reg && reg->isKeptLocal() ? 0 : 1; }

gregister* gindRegisterText::getContextRegister(uint32_t& bits) { return gcontextRegister(reg, bits); }

void gindRegisterText::acknowledge() {
    if (reg) reg->acknowledge();
}

int gindRegisterText::hasAlarm() { return reg && reg->hasAlarmLevel() ? 1 : 0; }

// The register's isActive is asked here, not the indicator's own, which depends on whether the
// register is hidden.
int gindRegisterText::hasUnacknowledgedAlarm() { return reg && reg->isActive() ? 1 : 0; }

// Rebuilds the texts that may hold the register's name. Prefix and suffix are built under the
// register's data lock and stored under m_textLock once that lock is released. The count adds up
// the places the name went; 0 means that a new name changes nothing on the screen, so no redraw is
// asked for.
void gindRegisterText::registerDataChanged() {
    if (!reg) return;
    int count = 0;
    gstr p, s;
    {
        gmutexLock hold(reg->dataMutex(), gtimeout::infinite);
        count += p.substitutePercent(prefixTemplate, reg->shownName());
    }
    {
        gmutexLock hold(reg->dataMutex(), gtimeout::infinite);
        count += s.substitutePercent(suffixTemplate, reg->shownName());
    }
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        prefix.take(p);
        suffix.take(s);
    }
    if (maskedState) count += maskedState->updateText(*reg);
    if (errorState) count += errorState->updateText(*reg);
    if (count) invalidate(1);
}

bool gindRegisterText::valueHidden() const { return reg->isMasked() || reg->invalid() != 0; }

void gindRegisterText::draw(gdc& dc) {
    if (!reg) return;
    if (reg->isMasked() || reg->invalid() != 0) {
        // Masked goes before invalid. In both cases the value is not shown, and without a matching
        // state nothing is drawn.
        gindTextInfo* state = reg->isMasked() ? maskedState.get() : errorState.get();
        if (state) drawIn(dc, state->font.textStyle, textRect, state->getText());
        return;
    }
    int which = offStyle;
    // While the register's isActive holds, a register in condition 1 or latched alternates with
    // the blink phase between the blink and on styles; otherwise it stays in the on style.
    if (reg->condition() == 1 || reg->latch() == glatch::latched) which = reg->isActive() && gblink::phase() == 1 ? blinkStyle : onStyle;
    if (!styles[which]) return;
    const gindFont chosen = *styles[which];

    gstr lead, suffixText, raised;
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        if (leftMargin != 0) {
            gindFont right = chosen;
            // Alignment 2 is right: the prefix stands against the value, and lead then starts
            // empty. Without a margin the prefix opens lead and moves with the value.
            right.textStyle.setAlignment(2);
            drawIn(dc, right.textStyle, leftRect, prefix);
            lead = gstr("");
        } else {
            lead = copyOf(prefix);
        }
        suffixText = copyOf(suffix);
    }
    raised = gstr("");
    // Has to come before the suffix is drawn, as the analog form may append units to it. lead may
    // already hold the prefix, so the value is appended to it.
    formatValue(lead, raised, suffixText);
    if (rightMargin != 0) {
        gindFont left = chosen;
        left.textStyle.setAlignment(0);
        drawIn(dc, left.textStyle, rightRect, suffixText);
        suffixText = gstr("");
    } else if (raised.length() == 0) {
        lead.append(suffixText.data(), suffixText.length());
    }
    if (textRect.isEmpty() || textRect.x2 < textRect.x1) return;
    if (raised.length() == 0) {
        drawIn(dc, chosen.textStyle, textRect, lead);
        return;
    }
    drawThreeParts(dc, chosen, lead, raised, rightMargin != 0 ? gstr("") : std::move(suffixText));
}

// Places lead, raised part and suffix side by side inside textRect. Style a serves lead and
// suffix; b is the copy that adjustValueStyle may change for the raised part.
void gindRegisterText::drawThreeParts(gdc& dc, const gindFont& chosen, const gstr& lead, const gstr& raised,
                                      const gstr& suffixText) {
    using namespace platform::textFormat;
    gindFont a = chosen;
    a.textStyle.format |= singleLine;
    gindFont b = chosen;
    int32_t raise = 0;
    adjustValueStyle(b, raise);
    // 0 is left, 1 centre and 2 right.
    const int32_t align = static_cast<int32_t>(chosen.textStyle.format & 3u);
    const bool hasSuffix = suffixText.length() != 0;

    int32_t wR = 0, wS = 0;
    if (align != 0 || hasSuffix) {
        if (align == 2 && raised.length() && raised.data()[0] == '-') {
            // A minus is measured as a plus, so "-3" and "+3" take the same width and leave the
            // text before them in the same place.
            std::string plus(raised.view());
            plus[0] = '+';
            wR = measure(dc, b, gstr(plus.data(), static_cast<int32_t>(plus.size())));
        } else {
            wR = measure(dc, b, raised);
        }
    }
    const int32_t wL = measure(dc, a, lead);
    if (align != 0 && hasSuffix) wS = measure(dc, a, suffixText);

    const grect& t = textRect;
    grect l = t, r = t, s = t;
    if (align == 0) {
        // In a rectangle of 0 to 99 with widths 40 and 10, lead takes 0 to 39, the raised part 40
        // to 49 and the suffix the rest. Without a suffix the raised part has all the room up to
        // the right edge, so its width is not needed.
        l.x2 = std::min(t.x1 + wL - 1, t.x2);
        r.x1 = l.x2 + 1;
        if (hasSuffix) {
            r.x2 = std::min(r.x1 + wR - 1, t.x2);
            s.x1 = r.x2 + 1;
        }
    } else if (align == 1) {
        // The spare room is halved: 0 to 99 with widths 40, 10 and 20 leaves 30, so gap is 15, the
        // raised part takes 55 to 64 and the suffix starts at 65. Lead has 0 to 54 and is
        // right-aligned there, filling 15 to 54.
        const int32_t gap = ((t.x2 - t.x1 + 1) - (wR + wL + wS)) / 2;
        r.x1 = t.x1 + wL + gap;
        l.x2 = r.x1 - 1;
        if (hasSuffix) {
            s.x1 = r.x1 + wR;
            r.x2 = s.x1 - 1;
        }
        // Parts wider than the rectangle make gap negative, so the edges are brought back inside
        // it.
        l.x2 = std::min(l.x2, t.x2);
        r.x2 = std::min(r.x2, t.x2);
        r.x1 = std::max(r.x1, t.x1);
        s.x1 = std::max(s.x1, t.x1);
        a.textStyle.setAlignment(2);
        b.textStyle.setAlignment(0);
    } else {
        if (hasSuffix) {
            // Worked out from the right edge: 0 to 99 with a suffix of 20 and a raised part of 10
            // gives 80 to 99 to the suffix, 70 to 79 to the raised part and the rest to lead.
            s.x1 = std::max(t.x2 - wS + 1, t.x1);
            r.x2 = s.x1 - 1;
        }
        r.x1 = std::max(r.x2 - wR + 1, t.x1);
        l.x2 = r.x1 - 1;
    }
    dc.selectTextStyle(a.textStyle);
    const int32_t ascentA = dc.device().textAscent();
    dc.selectTextStyle(b.textStyle);
    const int32_t ascentB = dc.device().textAscent();
    // For text set from the top of its rectangle, the difference of the ascents brings the
    // baselines level and raise then lifts the part. With ascents of 16 and 10 and a raise of 5
    // the top goes down by 1, leaving the baseline 5 above that of lead.
    r.y1 += ascentA - ascentB - raise;

    if (l.x2 >= t.x1) drawIn(dc, a.textStyle, l, lead);
    if (r.x2 >= r.x1) drawIn(dc, b.textStyle, r, raised);
    if (hasSuffix && s.x1 <= t.x2) {
        // Style a was right-aligned for lead; the suffix has to start at its left edge, right
        // after the raised part.
        if (align == 1) a.textStyle.setAlignment(0);
        drawIn(dc, a.textStyle, s, suffixText);
    }
}

void gindRegisterText::transmitTextState(gstream& stream) {
    transmitState(stream);
    // An older peer knows no templates and gets the finished texts. registerDataChanged may be
    // replacing them meanwhile, hence the lock.
    if (stream.peerVersion() < gpeerSince::textTemplates) {
        std::lock_guard<std::mutex> hold(m_textLock);
        prefix.writeTo(stream);
        suffix.writeTo(stream);
    } else {
        prefixTemplate.writeTo(stream);
        suffixTemplate.writeTo(stream);
    }
    if (stream.peerVersion() >= gpeerSince::curvesAndMargins) {
        stream.writeInt32(leftMargin);
        stream.writeInt32(rightMargin);
    }
    for (auto* state : {maskedState.get(), errorState.get()}) {
        stream.writeByte(state ? 1 : 0);
        if (state) state->transmit(stream);
    }
    for (auto& style : styles) {
        stream.writeByte(style ? 1 : 0);
        if (style) style->transmit(stream);
    }
}

// Sets the templates but not the shown prefix and suffix: those are filled when
// registerDataChanged next runs with a register set.
void gindRegisterText::receiveTextState(gstream& stream) {
    receiveState(stream);
    gstr p, s;
    p.readFrom(stream);
    s.readFrom(stream);
    const bool old = stream.peerVersion() < gpeerSince::textTemplates;
    prefixTemplate = old ? gdoublePercents(p) : std::move(p);
    suffixTemplate = old ? gdoublePercents(s) : std::move(s);
    if (stream.peerVersion() >= gpeerSince::curvesAndMargins) {
        stream.readInt32(leftMargin);
        stream.readInt32(rightMargin);
        // Margins size rectangles: a peer's negative margin breaks the protocol.
        if (leftMargin < 0 || rightMargin < 0) protocolError();
    }
    for (auto* state : {&maskedState, &errorState}) {
        uint8_t present = 0;
        if (stream.readByte(present) == 0) continue;
        *state = std::make_unique<gindTextInfo>();
        (*state)->receive(stream, screen->connection());
    }
    for (auto& style : styles) {
        uint8_t present = 0;
        if (stream.readByte(present) == 0) continue;
        style = std::make_unique<gindFont>();
        style->receive(stream);
    }
    // The three rectangles are not sent, so they are worked out again once the margins are known.
    computeLayout();
}

// Follows the order of parseRegister, but a bad name or a register of another class ends in the
// protocol error. It runs after receiveTextState, as transmit writes the name behind the text
// state.
void gindRegisterText::receiveRegister(gstream& stream) {
    gstr name;
    name.readFrom(stream);
    if (name.isNull() || name.length() == 0) protocolError();
    gregister* found = gfindScreenRegister(*screen, name);
    setRegister(*found);
    if (!getSupplement()) protocolError();
    reg = found;
    listenTo(*reg);
}

// --- DIGITAL_IND

int gindDigital::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordBase: return gparseNumberBase(value, base);
    case keywordWidth: return gparseNumberWidth(value, width);
    case keywordUseValueNames:
        return readBooleanKeyword(value, useValueNames, keywordYes, keywordNo);
    default:
        return gindRegisterText::parseKeyword(id, value);
    }
}

void gindDigital::end() {
    gindRegisterText::end();
    if (base == 0) base = 10;
    if (useValueNames == -1) useValueNames = 1;
}

void gindDigital::setRegister(gregister& r) { digital = static_cast<gdigitalSupplement*>(r.getDigitalSupplement()); }
gregisterSupplement* gindDigital::getSupplement() { return digital; }

void gindDigital::formatValue(gstr& lead, gstr&, gstr&) {
    const bool hiddenValue = valueHidden();
    const uint32_t number = hiddenValue ? 0 : digital->getValue();
    if (useValueNames == 1 && !hiddenValue) {
        const gstr& name = digital->nameOf(number);
        // A named value shows its name alone, without the padding below.
        if (!name.isNull()) {
            lead.append(name.data(), name.length());
            return;
        }
    }
    // With base 2 and width 8, the value 5 gives "101" with five zeros in front of it; a number
    // longer than width is shown whole.
    const gstr digits = gnumFormat(base == 0 ? 10 : base).toString(number);
    // Only the number is padded, never a prefix in front of it.
    for (int32_t i = digits.length(); i < width; ++i) lead.append("0", 1);
    lead.append(digits.data(), digits.length());
}

void gindDigital::transmit(gstream& stream) {
    // For a register kept local nothing is written, not even the type byte.
    if (!isTransmitted()) return;
    stream.writeByte(gscreenObjectType::digital);
    transmitTextState(stream);
    reg->name.writeTo(stream);
    stream.writeInt32(base);
    stream.writeInt32(width);
    if (stream.peerVersion() >= gpeerSince::registerTextChoices) stream.writeByte(useValueNames == 1 ? 1 : 0);
}

void gindDigital::receive(gstream& stream) {
    receiveTextState(stream);
    receiveRegister(stream);
    stream.readInt32(base);
    stream.readInt32(width);
    if (base != 2 && base != 8 && base != 10 && base != 16) protocolError();
    if (width < 0) protocolError();
    useValueNames = 1;
    if (stream.peerVersion() >= gpeerSince::registerTextChoices) {
        uint8_t byte = 0;
        useValueNames = stream.readByte(byte) != 0 ? 1 : 0;
    }
}

// --- STRING_IND

int gindString::parseKeyword(int id, const gstr& value) { return gindRegisterText::parseKeyword(id, value); }

void gindString::setRegister(gregister& r) { text = static_cast<gstringSupplement*>(r.getStringSupplement()); }
gregisterSupplement* gindString::getSupplement() { return text; }

void gindString::formatValue(gstr& lead, gstr&, gstr&) {
    // Nothing is appended, so lead keeps just what it held.
    if (valueHidden()) return;
    gstr value;
    text->getValue(value);
    lead.append(value.data(), value.length());
}

void gindString::transmit(gstream& stream) {
    if (!isTransmitted()) return;
    stream.writeByte(gscreenObjectType::string);
    transmitTextState(stream);
    reg->name.writeTo(stream);
}

void gindString::receive(gstream& stream) {
    receiveTextState(stream);
    receiveRegister(stream);
}

// --- ANALOG_IND

int gindAnalog::parseKeyword(int id, const gstr& value) {
    switch (id) {
    // Handled here instead of in parseRegister, since an element choice may follow the name after
    // a comma. readToken answers 1 when the name ends the value, and choice then stays as it is;
    // otherwise the choice has to end the value.
    case keywordRegister: {
        if (reg) return givenTwice;
        gstr name;
        const char* rest = nullptr;
        const int read = name.readToken(value.c_str(), &rest, 0);
        if (read == 0 || name.length() == 0) return badValue;
        gregister* found = gfindScreenRegister(*screen, name);
        setRegister(*found);
        if (!getSupplement()) return badValue;
        reg = found;
        listenTo(*reg);
        if (read == 1) return accepted;
        const char* end = nullptr;
        return gparseElementChoice(rest, &end, choice) == 1 ? accepted : badValue;
    }
    case keywordFactor:
    case keywordOffset: {
        // A separate flag marks each as given, since any finite number is a legal factor or offset
        // and none is free to mean unset.
        bool& given = id == keywordFactor ? m_factorGiven : m_offsetGiven;
        if (given) return givenTwice;
        double v = 0;
        if (gparseReal(value.c_str(), v) != 1 || !std::isfinite(v)) return badValue;
        (id == keywordFactor ? factor : offset) = v;
        given = true;
        return accepted;
    }
    case keywordPrecision: {
        if (precision != -1) return givenTwice;
        int32_t n = 0;
        if (gparseInt32(value.c_str(), n) != 1 || n < 0) return badValue;
        precision = n;
        return accepted;
    }
    case keywordPlusSign:
        return readBooleanKeyword(value, plusSign, keywordYes, keywordNo);
    case keywordExponent: {
        if (exponent) return givenTwice;
        auto format = std::make_unique<gindTextFormat>();
        if (!format->setText(value)) return badValue;
        exponent = std::move(format);
        child = exponent.get();
        return accepted;
    }
    default:
        return gindRegisterText::parseKeyword(id, value);
    }
}

void gindAnalog::end() {
    gindRegisterText::end();
    if (!m_factorGiven) factor = 1.0;
    if (!m_offsetGiven) offset = 0.0;
    m_factorGiven = m_offsetGiven = true;
    if (precision == -1) precision = 0;
    if (plusSign == -1) plusSign = 0;
    // The top moves up to make room for the raised part: 50 with a raise of 6 becomes 44.
    // computeLayout has already run, so textRect keeps the top that was configured.
    if (exponent && !bounds.isEmpty()) bounds.y1 -= exponent->raise;
}

void gindAnalog::setRegister(gregister& r) { analog = static_cast<ganalogSupplement*>(r.getAnalogSupplement()); }
gregisterSupplement* gindAnalog::getSupplement() { return analog; }

void gindAnalog::formatValue(gstr& lead, gstr& raised, gstr& suffixText) {
    const bool hiddenValue = valueHidden();
    std::vector<double> values;
    std::vector<int8_t> flags;
    analog->getValues(values, flags);
    const size_t i = hiddenValue && choice != lastElement ? 0 : gchosenElement(values, choice);
    int32_t decimals = precision;
    if (reg->isPersistent()) {
        gmutexLock hold(reg->dataMutex(), gtimeout::infinite);
        // A persistent register's own decimals win over the indicator's precision, and -1 means
        // that it sets none. Its units are added behind the configured suffix.
        if (analog->decimals != -1) decimals = analog->decimals;
        if (!analog->units.isNull()) suffixText.append(analog->units.data(), analog->units.length());
    }
    if (!hiddenValue && i < flags.size()) {
        if (flags[i] > 0) lead.append(">", 1);
        if (flags[i] < 0) lead.append("<", 1);
    }
    // Without a value to show, v is the offset alone. A value of 20 with factor 1.8 and offset 32
    // gives 68.
    double v = offset;
    if (!hiddenValue && i < values.size()) v = values[i] * factor + offset;
    static const gnumFormat decimal(10);
    const int signMode = plusSign == 1 ? 1 : 0;
    if (!exponent) {
        decimal.appendToString(lead, v, decimals, signMode);
        return;
    }
    // floor, unlike truncation, keeps the mantissa of a small number at 1 or above: 0.00345 has a
    // logarithm of about -2.46, so e is -3 and the mantissa 3.45. Zero has no logarithm and takes
    // exponent 0.
    const int32_t e = v != 0.0 ? static_cast<int32_t>(std::floor(std::log10(std::fabs(v)))) : 0;
    decimal.appendToString(lead, v / std::pow(10.0, e), decimals, signMode);
    lead.append(exponent->text.data(), exponent->text.length());
    const gstr digits = exponent->formatExponent(e);
    raised.append(digits.data(), digits.length());
}

void gindAnalog::adjustValueStyle(gindFont& style, int32_t& raise) {
    if (exponent) raise = exponent->applyTo(style);
}

void gindAnalog::transmit(gstream& stream) {
    if (!isTransmitted()) return;
    stream.writeByte(gscreenObjectType::analog);
    transmitTextState(stream);
    reg->name.writeTo(stream);
    stream.writeDouble(factor);
    stream.writeDouble(offset);
    stream.writeInt32(precision);
    stream.writeByte(plusSign == 1 ? 1 : 0);
    // An older peer stops reading after the plus sign, so nothing more may be written for it.
    if (stream.peerVersion() < gpeerSince::registerTextChoices) return;
    stream.writeByte(static_cast<uint8_t>(choice));
    stream.writeByte(exponent ? 1 : 0);
    if (exponent) exponent->transmit(stream);
}

void gindAnalog::receive(gstream& stream) {
    receiveTextState(stream);
    receiveRegister(stream);
    stream.readDouble(factor);
    stream.readDouble(offset);
    stream.readInt32(precision);
    uint8_t byte = 0;
    plusSign = stream.readByte(byte) != 0 ? 1 : 0;
    // The precision sizes the number's text: a peer's must be a sensible count.
    constexpr int32_t mostDecimals = 64;
    if (precision < 0 || precision > mostDecimals) protocolError();
    m_factorGiven = m_offsetGiven = true;
    choice = lastElement;
    if (stream.peerVersion() < gpeerSince::registerTextChoices) return;
    const int32_t c = stream.readByte(byte);
    // gchosenElement would treat an unknown code as maximum, so it is refused here.
    if (!gelementChoice::isValid(c)) protocolError();
    choice = c;
    if (stream.readByte(byte) == 0) return;
    exponent = std::make_unique<gindTextFormat>();
    exponent->receive(stream);
}
