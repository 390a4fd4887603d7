/*
 * Parses and builds a field that starts from a mask and toggles one bit for each referenced
 * parameter that is ON. Keywords fill the mask, the eight bit slots and the encoding; end() then
 * supplies defaults, and build() relies on the result. Unknown keywords go to the encoding, then
 * to the station object.
 */
#include "devices/family2/gbitfieldelement.h"

#include "station/gkeywordids.h"

int gbitFieldElement::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordMask: {
        if (initial != -1) return givenTwice;
        int32_t n = 0;
        if (gparseInt32(value.c_str(), n) != 1 || n < 0 || n > 255) return badValue;
        initial = n;
        return accepted;
    }
    case keywordDriverParam:
    case keywordTemplateParam:
    case keywordParameter: {
        int32_t bit = 0;
        const char* rest = nullptr;
        if (gparseInt32Prefix(value.c_str(), &rest, bit) != 2 || bit < 0 || bit > 7) return badValue;
        g2parameterRef& slot = bits[static_cast<size_t>(bit)];
        if (slot.scope != g2scopeNone) return givenTwice;
        // Parsed into a temporary, so a bad name or type leaves the slot unset and the bit can
        // still be given.
        g2parameterRef read;
        const int result = read.parseKeyword(id, gstr(rest), valueBistate, scope);
        if (result == accepted) slot = std::move(read);
        return result;
    }
    case keywordEnd: return gstationObject::parseKeyword(id, value);
    default: {
        const int result = encoding.parseKeyword(id, value, 0);
        return result != unknownKeyword ? result : gstationObject::parseKeyword(id, value);
    }
    }
}

void gbitFieldElement::end() {
    if (encoding.type == gnumberTypeNone) {
        encoding.type = gnumberTypeByte;
        if (encoding.width.width <= 0) encoding.width.width = 1;
    }
    if (initial == -1) initial = 0;
    encoding.end();
}

int gbitFieldElement::validate() {
    if (!encoding.validate()) return 0;
    for (const g2parameterRef& bit : bits)
        if (bit.validate()) return 1;
    return 0;
}

void gbitFieldElement::build(g2buildContext& context, int pass, gsendRow& row) const {
    if (pass != 1) return;
    auto value = static_cast<uint32_t>(initial < 0 ? 0 : initial);
    for (size_t i = 0; i < bits.size(); ++i) {
        // XOR makes ON invert the mask's bit: with mask 5, ON at bits 0 and 1 gives 5 ^ 1 = 4,
        // then 4 ^ 2 = 6. A missing value leaves the bit as the mask has it.
        if (!bits[i].validate()) continue;
        const gregisterValue* v = bits[i].value(context, valueBistate);
        if (v != nullptr && v->number != 0) value ^= 1u << i;
    }
    gstr out("", 0);
    encoding.encode(out, value);
    gappendString(row, std::move(out));
}
