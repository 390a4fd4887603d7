#include "foundation/gfieldwidth.h"

namespace {

// Ids of the station language's words used here (the station keyword table fixes them).
constexpr int keywordFullRight = 159;
constexpr int keywordLeft = 204;
constexpr int keywordNone = 259;
constexpr int keywordRight = 332;
constexpr int keywordWidth = 471;

}  // namespace

int gcharSpec::parse(const char* text, const char** end, int noneAllowed) {
    gstr token;
    const char* after = nullptr;
    const int result = token.readToken(text, &after, 0);
    if (result == 0) return 0;
    if (token.length() == 1) {
        character = static_cast<uint8_t>(token[0]);
        state = given;
    } else {
        int id = -1;
        if (!noneAllowed || gparseKeywordIdPrefix(text, nullptr, id) == 0 || id != keywordNone) return 0;
        state = none;
    }
    if (end) *end = after;
    return result;
}

int gfieldWidth::parseKeyword(int id, const gstr& value, int fullRightAllowed, int widthAloneAllowed) {
    if (id != keywordWidth) return 2;
    if (width != -1) return 4;

    const char* p = nullptr;
    int32_t n = 0;
    const int result = gparseInt32Prefix(value.c_str(), &p, n);
    if (result == 0 || n < 0) return 3;
    if (result == 1) {
        // A width alone: 0 always (no fixed width), a positive one only where the owner
        // has a default alignment and fill to go with it.
        if (n > 0 && !widthAloneAllowed) return 3;
        width = n;
        return 0;
    }
    if (n == 0) return 3;  // no alignment or fill goes with "no fixed width"

    int word = -1;
    const char* q = nullptr;
    if (gparseKeywordIdPrefix(p, &q, word) != 2) return 3;
    int32_t align = 0;
    if (word == keywordLeft) align = alignLeft;
    else if (word == keywordRight) align = alignRight;
    else if (word == keywordFullRight && fullRightAllowed) align = alignFullRight;
    else return 3;

    gcharSpec pad;
    if (pad.parse(q, nullptr, 0) != 1) return 3;
    width = n;
    alignment = align;
    fill = pad;
    return 0;
}
