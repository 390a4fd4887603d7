// gelementData: the DATA element of a reply template's response list. The bytes it matches
// are handed, under its data name, to the objects that turn reply data into values. Its
// extent is a pattern matched with the neighbouring pattern elements, or a LENGTH read
// earlier in the same reply (scaled by a factor and a unit size, optionally counted from
// an earlier element's start) that the pattern must then cover exactly.
#pragma once

#include <cstdint>

#include "devices/family2/g2serialelement.h"

class gelementData : public g2serialElement {
public:
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    const gstr& getDataName() const override;
    // The pattern takes part in its run of pattern elements only without LENGTH.
    const gregex* getPattern() const override { return lengthName == nullptr ? &pattern : nullptr; }
    int match(g2matchContext& context, int32_t& position, int32_t available) const override;
    // The number of bytes the element takes at a place where it starts at position, -1
    // when the reply's values cannot give one, or beyondAnyReply when the size is more
    // than a reply can hold (the product of the values left 64 bits, or 31).
    static constexpr int64_t noExtent = -1;
    static constexpr int64_t beyondAnyReply = INT64_MAX;
    int64_t extent(const g2replyPositions& match, int32_t position) const;

    g2replyDataName* dataName = nullptr;
    g2valueName* lengthName = nullptr;
    uint8_t unitSize = 1;
    int32_t countBack = 0;
    int32_t lengthOffset = 0;
    int32_t factor = 0;
    g2valueName* factorName = nullptr;
    int32_t factorOffset = 0;
    gregex pattern;
};
