#include "devices/gregistertextfield.h"

#include "registers/gregister.h"
#include "registers/gstringsupplement.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

bool allPrintable(const gstr& text) {
    for (int32_t i = 0; i < text.length(); ++i)
        if (!gisPrint(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// One non-empty, printable value that ends the line, given once.
int readText(gstr& field, const gstr& value) {
    if (!field.isNull()) return gstationObject::givenTwice;
    gstr text;
    const char* after = nullptr;
    if (text.readToken(value.c_str(), &after, 0) != 1 || text.length() == 0 || !allPrintable(text))
        return gstationObject::badValue;
    field.take(text);
    return gstationObject::accepted;
}

gregister* readRegister(const gstr& value) {
    gstr name;
    const char* after = nullptr;
    if (name.readToken(value.c_str(), &after, 0) != 1 || name.length() == 0) return nullptr;
    gobjectTable& table = gobjectKind::bistateRegister().table;
    if (table.getFactory() == nullptr) return nullptr;
    return dynamic_cast<gregister*>(table.crossReference(name, gundefinedObjects));
}

}  // namespace

// --- gerrorStrings

int gerrorStrings::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordErrorString: return readText(errorText, value);
    case keywordMaskedString: return readText(maskedText, value);
    default: return gstationObject::parseKeyword(id, value);
    }
}

void gerrorStrings::end() {
    if (errorText.isNull()) errorText.assign("", 0);
    if (maskedText.isNull()) maskedText.assign("", 0);
}

// --- gregisterTextField

int gregisterTextField::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordRegister: {
        if (reg != nullptr) return givenTwice;
        gregister* found = readRegister(value);
        if (found == nullptr) return badValue;
        auto* supplement = static_cast<gstringSupplement*>(found->getStringSupplement());
        if (supplement == nullptr) return badValue;
        reg = found;
        string = supplement;
        return accepted;
    }
    case keywordFormat: {
        if (fill != 0) return givenTwice;
        gstr character;
        const char* rest = nullptr;
        const int read = character.readToken(value.c_str(), &rest, 0);
        if (read == 0 || character.length() != 1 || !gisPrint(static_cast<unsigned char>(character[0])))
            return badValue;
        int32_t w = 0, right = 0;
        if (read == 2) {
            const char* afterWidth = nullptr;
            if (gparseInt32Prefix(rest, &afterWidth, w) != 2 || w <= 0) return badValue;
            int word = -1;
            if (gparseKeywordId(afterWidth, word) != 1) return badValue;
            if (word == keywordRight) {
                right = 1;
            } else if (word != keywordLeft) {
                return badValue;
            }
        }
        fill = character[0];
        width = w;
        rightJustified = right;
        return accepted;
    }
    default: return gerrorStrings::parseKeyword(id, value);
    }
}

void gregisterTextField::text(gstr& out) const {
    if (reg == nullptr || string == nullptr) return;
    if (reg->isMasked()) {
        out.append(maskedText);
        return;
    }
    if (reg->invalid != 0) {
        out.append(errorText);
        return;
    }
    gstr value;
    {
        gmutexLock lock(string->mutex, gtimeout::infinite);
        // The flags are read again under the lock: a register masked or made invalid in
        // between gives no text rather than a stale one.
        if (!reg->isMasked() && reg->invalid == 0) value.assignFrom(string->value);
    }
    if (value.isNull()) value.assign("", 0);

    gstr fitted;
    const int32_t n = value.length();
    if (width != 0 && n < width) {
        gstr padding;
        padding.setLength(width - n);
        for (int32_t i = 0; i < width - n; ++i) padding[i] = fill;
        if (rightJustified) {
            fitted.take(padding);
            fitted.append(value);
        } else {
            fitted.take(value);
            fitted.append(padding);
        }
    } else if (width != 0 && n > width) {
        fitted.assign(value.data() + (rightJustified ? n - width : 0), width);
    } else {
        fitted.take(value);
    }
    for (int32_t i = 0; i < fitted.length(); ++i)
        if (!gisPrint(static_cast<unsigned char>(fitted[i]))) fitted[i] = fill;
    out.append(fitted);
}

// --- gregisterStatusField

int gregisterStatusField::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordRegister: {
        if (reg != nullptr) return givenTwice;
        gregister* found = readRegister(value);
        if (found == nullptr) return badValue;
        reg = found;
        return accepted;
    }
    case keywordOnString: return readText(onText, value);
    case keywordOffString: return readText(offText, value);
    default: return gerrorStrings::parseKeyword(id, value);
    }
}

void gregisterStatusField::text(gstr& out) const {
    if (reg == nullptr) return;
    if (reg->isMasked()) {
        out.append(maskedText);
    } else if (reg->invalid != 0) {
        out.append(errorText);
    } else if (reg->condition == 1 || reg->latch == 2) {
        out.append(onText);
    } else {
        out.append(offText);
    }
}
