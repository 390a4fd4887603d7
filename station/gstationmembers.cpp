/*
 * Lets a device's text into a string register only when a configured pattern matches it. A keyword
 * line is offered to the pattern list, then to the device binding, then to the base object, whose
 * END handling calls back into end and validate here. Once set up, deliver pulls the current text
 * from the device, tests it and passes an accepted one to the sink, while the masked and invalid
 * signals go to the sink unchecked.
 */
#include "station/gstationmembers.h"

#include "station/gkeywordids.h"

// --- gallowList

int gallowList::parseKeyword(int id, const gstr& value) {
    if (id != keywordAllow) return gstationObject::unknownKeyword;
    // A pattern may let an empty text through (".*"), as the object FILTER's ALLOW does.
    constexpr int allowEmpty = 1;
    auto pattern = std::make_unique<gregex>(allowEmpty);
    const char* after = nullptr;
    // The pattern joins the list only after it has parsed, so a refused line leaves the earlier
    // patterns as they were.
    if (pattern->parseArgument(value.c_str(), &after, 0) != 1) return gstationObject::badValue;
    patterns.push(std::move(pattern));
    return gstationObject::accepted;
}

int gallowList::accepts(const gstr& text) const {
    gpatternSearch search;
    for (int32_t i = patterns.count(); i > 0; --i) {
        const gregex* list[1] = {patterns[i - 1]};
        if (search.search(list, 1, text.data(), text.length(), 1, 1)) return 1;
    }
    return 0;
}

// --- g2dFilterSource

g2dFilterSource::g2dFilterSource(std::unique_ptr<gdeviceBinding> binding, gstringValueSink& sink)
    : device(std::move(binding)), target(sink) {}

int g2dFilterSource::parseKeyword(int id, const gstr& value) {
    int result = allow.parseKeyword(id, value);
    // Only unknownKeyword moves on to the next taker; a bad ALLOW value returns 3 here and does
    // not reach the device.
    if (result != unknownKeyword) return result;
    if (device) {
        result = device->parseKeyword(id, value);
        if (result != unknownKeyword) return result;
    }
    return gstationObject::parseKeyword(id, value);
}

void g2dFilterSource::end() {
    if (device) device->end();
    gstationObject::end();
}

int g2dFilterSource::validate() {
    if (!allow.validate() || !device || !device->validate()) return 0;
    return gstationObject::validate();
}

gregister* g2dFilterSource::targetRegister() const { return target.owningRegister(); }

int g2dFilterSource::acceptsType(int32_t kind) const { return kind == 4 ? 1 : 0; }

void g2dFilterSource::setNestedObject(uint32_t word) { flagWord = word; }

void g2dFilterSource::setElementCount(int32_t) {}

void g2dFilterSource::deliver() {
    if (!device) return;
    gstr text;
    device->currentText(text);
    // A null text is the device saying its text is unusable: the register keeps its value.
    if (text.isNull() || !allow.accepts(text)) return;
    target.setValue(text, 1);
}

void g2dFilterSource::setAutoMasked(bool masked) { target.setAutoMasked(masked); }

void g2dFilterSource::setInvalid() { target.setInvalid(); }
