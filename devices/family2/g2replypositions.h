// g2replyPositions: where each element of a reply template begins and ends in the receive
// window while a reply is matched, the element being matched, and the named values read
// so far; kept right when the window drops its oldest byte.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/gstr.h"

// A named value read from a reply: a number or the bytes of a text.
struct greplyValue {
    enum : int32_t { typeNumber = 1, typeText = 2 };

    gstr name;
    int32_t type = typeNumber;
    uint32_t number = 0;
    gstr text;
};

class g2replyPositions {
public:
    // Slot values that hold no byte offset.
    enum : int32_t { notReached = -1, undecided = -2, notMatched = -3 };

    // For a template of that many elements, matching from the window's offset start.
    explicit g2replyPositions(int32_t elementCount, int32_t start = 0);

    // Values dropped, every slot not reached, matching again from start.
    void reset(int32_t start);
    // After the window moved its bytes down by one: offsets follow the bytes while the
    // first element began after the dropped byte; otherwise matching starts over at
    // windowStart. Nothing while no element has begun.
    void dropFirstByte(int32_t windowStart);
    // The offset where element i begins: the nearest offset recorded at or before slot i
    // (slots 1 to i, walking back), else slot 0.
    int32_t position(int32_t i) const;

    // The value of that name (letter case ignored), or null.
    const greplyValue* findValue(const gstr& name) const;
    // Stores a value; a name stored twice in one match is a broken invariant and throws.
    void setValue(greplyValue&& value);
    // A value to fill in for setValue: one a reset let go of when there is one, so that
    // its name's buffer serves again (a reply is matched afresh from many starts, each
    // storing the same names), else a new one. Every field is to be set.
    greplyValue recycledValue();

    static bool isOffset(int32_t slot) { return slot >= 0; }

    int32_t elementCount;
    int32_t current = 0;  // the element being matched
    int32_t start;
    // Slot 0: where element 0 begins; slot i + 1: where element i ends.
    std::vector<int32_t> positions;
    std::vector<greplyValue> values;

private:
    // The values of earlier matches, kept for recycledValue.
    std::vector<greplyValue> m_recycled;
};
