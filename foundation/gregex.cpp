// Compiling the regular-expression dialect, and matching one repetition of a node (the
// matcher and the search are in gregexsearch.cpp).
#include "foundation/gregex.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

bool isClassChar(char c) { return gregexCharClass::codeOf(c) >= 0; }

// A brace counts as a suffix only where braces are not ordinary, matching endsLiteral, so that a
// literal and the suffix parser agree on where a repeat begins.
bool isSuffix(char c, const gregexOptions& o) {
    return c == '*' || c == '+' || c == '?' || (c == '{' && !o.bracesOrdinary);
}

// The characters that end a run of ordinary characters.
bool endsLiteral(char c, const gregexOptions& o) {
    if (c == 0 || isClassChar(c)) return true;
    switch (c) {
    case '(':
    case ')':
    case '*':
    case '+':
    case '?':
    case '[':
    case '|':
        return true;
    case ',':
        return !o.quoted;
    case '"':
        return o.quoted && !o.quoteOrdinary;
    case '{':
        return !o.bracesOrdinary;
    default:
        return false;
    }
}

// The characters that end an alternative.
bool endsAlternative(char c, const gregexOptions& o) {
    return c == 0 || c == ')' || c == '|' || (c == ',' && !o.quoted) ||
           (c == '"' && o.quoted && !o.quoteOrdinary);
}

// Reads one character of a literal or a set at p: an escape in quoted mode, else the
// byte itself. Returns the position after it, or null for a bad escape.
const char* readChar(const char* p, const gregexOptions& o, unsigned char& out) {
    // Outside quoted mode a backslash is an ordinary byte. In quoted mode the escape can yield a
    // byte that would otherwise end the literal, since the callers test the raw text for special
    // characters, not the value read.
    if (o.quoted && *p == '\\') {
        if (!gstr::interpretBackslashEscapeSequence(p, out)) return nullptr;
        return p;
    }
    out = static_cast<unsigned char>(*p);
    return p + 1;
}

int32_t saturatingProduct(int32_t repeats, int32_t length) {
    // The product of two 32-bit values fits in 64 bits, so the cap is applied to the true result,
    // not to one that has already wrapped.
    int64_t v = static_cast<int64_t>(repeats) * length;
    return v > gregexUnbounded ? gregexUnbounded : static_cast<int32_t>(v);
}

int32_t saturatingSum(int32_t a, int32_t b) {
    int64_t v = static_cast<int64_t>(a) + b;
    return v > gregexUnbounded ? gregexUnbounded : static_cast<int32_t>(v);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Nodes: matching one repetition

gregexNode::~gregexNode() {
    // The rest of the chain is deleted here in a loop, not by each node's destructor in
    // turn, so a long chain cannot exhaust the stack.
    gregexNode* n = m_next;
    m_next = nullptr;
    while (n) {
        gregexNode* after = n->m_next;
        // Cut off before the delete, so that the node's own destructor finds no chain left to
        // walk.
        n->m_next = nullptr;
        delete n;
        n = after;
    }
}

const char* gregexLiteral::match(const char* position, const char* end, gregexContext& context) const {
    const int32_t n = m_bytes.length();
    // The length is tested before the bytes, so running short is reported to the context even when
    // the bytes at hand already differ, as with the literal "abc" against "xy".
    if (end - position < n) {
        gregexTouchEnd(context);
        return nullptr;
    }
    // Most literals that repeat are one byte: compared as such, not through memcmp.
    if (n == 1) return *position == *m_bytes.data() ? position + 1 : nullptr;
    // An empty literal, left when parse trims a literal of nothing but spaces, matches at this
    // position and consumes nothing.
    if (n > 0 && std::memcmp(position, m_bytes.data(), static_cast<size_t>(n)) != 0) return nullptr;
    return position + n;
}

int gregexCharClass::codeOf(char c) {
    switch (c) {
    case '.': return 0;
    case '~': return 1;
    case '@': return 2;
    case '#': return 3;
    case '$': return 4;
    case '%': return 5;
    case '&': return 6;
    default: return -1;
    }
}

// Codes are those given by codeOf. Code 0 takes every byte, line ends and zero included; letters
// are tested as ASCII ranges. A code outside the list accepts nothing.
bool gregexCharClass::accepts(int code, unsigned char b) {
    const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    switch (code) {
    case 0: return true;
    case 1: return gisPrint(b);
    case 2: return letter;
    case 3: return gisDigit(b);
    case 4: return gisXDigit(b);
    case 5: return b == '0' || b == '1';
    case 6: return letter || gisDigit(b);
    default: return false;
    }
}

const char* gregexCharClass::match(const char* position, const char* end, gregexContext& context) const {
    if (position >= end) {
        gregexTouchEnd(context);
        return nullptr;
    }
    return accepts(m_code, static_cast<unsigned char>(*position)) ? position + 1 : nullptr;
}

// Members are stored as records: 1 and a byte for a single member, 2 and two bytes for an
// inclusive range, and 0 to close the list. "[a-cx]" becomes 2 a c 1 x 0, so 'b' is found in the
// first record. Stepping over whole records keeps a member byte of value 0, 1 or 2 from being
// taken for a tag.
bool gregexCharSet::isMember(unsigned char b) const {
    const auto* p = reinterpret_cast<const unsigned char*>(m_members.data());
    const auto* stop = p + m_members.length();
    while (p < stop && *p != 0) {
        if (*p == 1 && stop - p >= 2) {
            if (p[1] == b) return true;
            p += 2;
        } else if (*p == 2 && stop - p >= 3) {
            if (b >= p[1] && b <= p[2]) return true;
            p += 3;
        } else {
            break;
        }
    }
    return false;
}

const char* gregexCharSet::match(const char* position, const char* end, gregexContext& context) const {
    if (position >= end) {
        gregexTouchEnd(context);
        return nullptr;
    }
    const bool member = isMember(static_cast<unsigned char>(*position));
    // Comparing the two truths as unequal inverts the answer for a negated set. Such a set still
    // needs a byte to consume, so it has already failed above at the end of the input.
    return member != (m_negated != 0) ? position + 1 : nullptr;
}

// ---------------------------------------------------------------------------------------
// Compiling

const char* gregexCharClass::parse(const char* text, const gregexOptions&, int32_t& minLength) {
    m_code = codeOf(*text);
    if (m_code < 0) return nullptr;
    minLength = 1;
    return text + 1;
}

const char* gregexLiteral::parse(const char* text, const gregexOptions& o, int32_t& minLength) {
    // Gathered in a growing buffer and stored once: a string without spare capacity would
    // copy itself for every character of a long literal.
    std::string bytes;
    unsigned char c = 0;
    const char* p = readChar(text, o, c);  // the first character is always taken
    if (!p) return nullptr;
    bytes.push_back(static_cast<char>(c));
    while (!endsLiteral(*p, o)) {
        // Reads one character ahead before accepting it. In "abc*" the star is seen after 'c', so
        // the literal ends as "ab" with p still at 'c', and gregexParse then builds a separate
        // atom for "c*".
        const char* q = readChar(p, o, c);
        if (!q) return nullptr;
        // A character with a repeat suffix is left for an atom of its own, so that the
        // suffix always applies to a single character.
        if (isSuffix(*q, o)) break;
        bytes.push_back(static_cast<char>(c));
        p = q;
    }
    // Unquoted text loses the spaces before the end of the value or a comma, so "ab  , x" gives
    // the literal "ab". Spaces before ')' or '|' stay part of the literal. The returned position
    // is still after the trimmed spaces.
    if (!o.quoted && (*p == 0 || *p == ',')) {
        while (!bytes.empty() && gisSpace(static_cast<unsigned char>(bytes.back()))) bytes.pop_back();
    }
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
    m_bytes.assign(bytes.data(), static_cast<int32_t>(bytes.size()));
    minLength = m_bytes.length();
    return p;
}

const char* gregexCharSet::parse(const char* text, const gregexOptions& o, int32_t& minLength) {
    const char* p = text + 1;  // past "["
    if (*p == '^') {
        m_negated = 1;
        ++p;
    }
    // Gathered in a growing buffer and stored once, as for literals.
    std::string members;
    // Moves p only on success. A character that would end the whole value, such as a comma in
    // unquoted text, makes the set invalid, because the value would stop before its "]".
    auto readMember = [&](unsigned char& out) -> bool {
        const char c = *p;
        if (c == 0) return false;
        if (!o.quoted && c == ',') return false;
        if (o.quoted && c == '"' && !o.quoteOrdinary) return false;
        const char* q = readChar(p, o, out);
        if (!q) return false;
        p = q;
        return true;
    };
    bool first = true;
    for (;;) {
        if (*p == 0) return nullptr;
        // A "]" directly after "[" or "[^" is an ordinary member, so "[]a]" holds ']' and 'a', and
        // a set cannot be empty.
        if (*p == ']' && !first) {
            ++p;
            break;
        }
        first = false;
        unsigned char low = 0;
        if (!readMember(low)) return nullptr;
        // A '-' just before "]" is left to be read as a member of its own: "[a-]" holds 'a' and
        // '-'.
        if (*p == '-' && p[1] != ']') {
            unsigned char high = low;
            // Chained bounds merge into one range, so "a-f-k" is stored as a to k. Each bound must
            // lie above the one before, which refuses both "c-a" and "a-a".
            while (*p == '-' && p[1] != ']') {
                ++p;
                unsigned char bound = 0;
                if (!readMember(bound)) return nullptr;
                if (bound <= high) return nullptr;
                high = bound;
            }
            members.push_back(2);
            members.push_back(static_cast<char>(low));
            members.push_back(static_cast<char>(high));
        } else {
            members.push_back(1);
            members.push_back(static_cast<char>(low));
        }
    }
    members.push_back(0);
    if (members.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
    m_members.assign(members.data(), static_cast<int32_t>(members.size()));
    minLength = 1;
    return p;
}

const char* gregexGroup::parse(const char* text, const gregexOptions& o, int32_t& minLength) {
    // Groups recurse through parseAlternatives and gregexParse back to here, so this limit bounds
    // the stack used by a long run of "(".
    if (o.nesting >= gregexMaxNesting) return nullptr;
    // The deeper count goes into a copy, so that groups standing side by side do not add to each
    // other's depth.
    gregexOptions inner = o;
    inner.nesting = o.nesting + 1;
    // The final 0 forbids alternatives that can match nothing, so "(a*)" is refused even where the
    // outer expression may be empty. One repetition of a group therefore has a minimum length of
    // at least 1.
    const char* p = parseAlternatives(text + 1, inner, minLength, 0);
    if (!p || *p != ')') {
        clear();
        return nullptr;
    }
    return p + 1;
}

// Parses one alternative into a chain of atoms and adds it to the group. The unique pointer owns
// the first atom and, through it, the rest, so an early return frees what was built so far; tail
// merely points at the last atom.
const char* gregexParse(gregexGroup& group, const char* text, const gregexOptions& o, int32_t& minLength) {
    std::unique_ptr<gregexNode> head;
    gregexNode* tail = nullptr;
    int32_t total = 0;
    const char* p = text;
    for (;;) {
        const char c = *p;
        if (endsAlternative(c, o)) {
            // An alternative needs at least one atom whatever the empty setting says: "a|" and
            // "()" fail here, while "a*" gets past this test with a minimum length of 0.
            if (!head) return nullptr;
            group.m_alternatives.push_back(std::move(head));
            minLength = total;
            return p;
        }
        std::unique_ptr<gregexNode> atom;
        if (isClassChar(c)) {
            atom = std::make_unique<gregexCharClass>();
        } else if (c == '(') {
            atom = std::make_unique<gregexGroup>();
        } else if (c == '[') {
            atom = std::make_unique<gregexCharSet>();
        } else if (isSuffix(c, o)) {
            // This also refuses a second suffix: in "a**" the first star belongs to 'a', and the
            // next one starts an atom.
            return nullptr;  // nothing to repeat
        } else {
            atom = std::make_unique<gregexLiteral>();
        }
        int32_t length = 0;
        p = atom->parse(p, o, length);
        if (!p) return nullptr;

        // An optional repeat suffix.
        if (*p == '*') {
            atom->m_minRepeats = 0;
            atom->m_maxRepeats = gregexUnbounded;
            ++p;
        } else if (*p == '+') {
            atom->m_minRepeats = 1;
            atom->m_maxRepeats = gregexUnbounded;
            ++p;
        } else if (*p == '?') {
            atom->m_minRepeats = 0;
            atom->m_maxRepeats = 1;
            ++p;
        } else if (*p == '{' && !o.bracesOrdinary) {
            ++p;
            auto readNumber = [&p](int32_t& out) -> bool {
                if (!gisDigit(static_cast<unsigned char>(*p))) return false;
                int64_t v = 0;
                while (gisDigit(static_cast<unsigned char>(*p))) {
                    v = v * 10 + (*p - '0');
                    // Tested after each digit, so v stays small enough for the next step however
                    // many digits follow. A written count must also stay below gregexUnbounded,
                    // which "{2,}" uses to mean no upper limit.
                    if (v >= gregexUnbounded) return false;
                    ++p;
                }
                out = static_cast<int32_t>(v);
                return true;
            };
            int32_t low = 0;
            int32_t high = 0;
            if (!readNumber(low)) return nullptr;
            if (*p == '}') {
                high = low;
            } else if (*p == ',') {
                ++p;
                if (*p == '}') {
                    high = gregexUnbounded;
                } else if (!readNumber(high) || *p != '}') {
                    return nullptr;
                }
            } else {
                return nullptr;
            }
            ++p;  // past "}"
            // An upper count below 2 is refused, so "{1}" and "{0,1}" are errors, as is a reversed
            // pair such as "{3,2}". "{2}" sets both limits to 2.
            if (high < 2 || high < low) return nullptr;
            atom->m_minRepeats = low;
            atom->m_maxRepeats = high;
        }

        // Adds the least this atom can consume: "a+(cd){3}x*" comes to 1 + 3 * 2 + 0 = 7. Both
        // helpers stop at gregexUnbounded, so large nested counts cannot wrap.
        total = saturatingSum(total, saturatingProduct(atom->m_minRepeats, length));
        // Ownership passes to the chain: the previous atom's m_next, or head for the first one,
        // must take the pointer at once.
        gregexNode* raw = atom.release();
        if (tail) {
            tail->m_next = raw;
        } else {
            head.reset(raw);
        }
        tail = raw;
    }
}

gregexGroup::~gregexGroup() = default;

void gregexGroup::clear() {
    m_alternatives.clear();
    // No compiled length is negative, so -1 marks a group that holds no expression.
    m_minLength = -1;
}

const char* gregexGroup::parseAlternatives(const char* text, int quoted, int32_t& minLength, int quoteOrdinary,
                                           int bracesOrdinary, int allowEmpty) {
    gregexOptions o;
    o.quoted = quoted;
    o.quoteOrdinary = quoteOrdinary;
    o.bracesOrdinary = bracesOrdinary;
    return parseAlternatives(text, o, minLength, allowEmpty);
}

const char* gregexGroup::parseAlternatives(const char* text, const gregexOptions& o, int32_t& minLength,
                                           int allowEmpty) {
    // Whatever was compiled before goes first, since gregexParse appends to the list and old
    // alternatives would otherwise mix with the new.
    clear();
    if (!text) return nullptr;
    int32_t smallest = gregexUnbounded;
    const char* p = text;
    for (;;) {
        int32_t length = 0;
        const char* q = gregexParse(*this, p, o, length);
        // A failure in a later alternative also drops the earlier ones, so the group ends up
        // either complete or cleared.
        if (!q || (length == 0 && !allowEmpty)) {
            clear();
            return nullptr;
        }
        // The shortest alternative decides the minimum: "abc|de|f+" has lengths 3, 2 and 1, so the
        // result is 1.
        if (length < smallest) smallest = length;
        if (*q == '|') {
            p = q + 1;
            continue;
        }
        m_minLength = smallest;
        minLength = smallest;
        return q;
    }
}

// ---------------------------------------------------------------------------------------
// Compiled expressions

gregex::~gregex() = default;

// Success does not mean the whole text was used. The returned position is at the character that
// ended the expression, and the caller must judge it: unquoted "ab,c" stops at the comma and keeps
// "ab" as its source. The source is emptied first, so a failed compile leaves none.
const char* gregex::compile(const char* text, int quoted, int quoteOrdinary, int bracesOrdinary) {
    int32_t length = 0;
    m_source = gstr();
    const char* stop = parseAlternatives(text, quoted, length, quoteOrdinary, bracesOrdinary, m_allowEmpty);
    if (stop && stop - text <= INT32_MAX) m_source.assign(text, static_cast<int32_t>(stop - text));
    return stop;
}

// Returns 2 when a comma follows, 1 when the text ends and 0 on failure; the cursor is written on
// success alone. For "\"a,b\" , next" the quoted comma belongs to the expression, the result is 2
// and the cursor points at "next".
int gregex::parseArgument(const char* text, const char** cursor, int bracesOrdinary) {
    if (!text) return 0;
    const char* p = text;
    while (gisSpace(static_cast<unsigned char>(*p))) ++p;
    if (*p == 0) return 0;
    const int quoted = *p == '"' ? 1 : 0;
    if (quoted) {
        ++p;
        if (*p == 0) return 0;
    }
    const char* q = compile(p, quoted, 0, bracesOrdinary);
    if (!q) return 0;
    if (quoted) {
        // compile can also stop at ')' or at the end of the text, so the closing quote has to be
        // checked here.
        if (*q != '"') {
            clear();
            return 0;
        }
        ++q;
        while (gisSpace(static_cast<unsigned char>(*q))) ++q;
    }
    if (*q == ',') {
        ++q;
        while (gisSpace(static_cast<unsigned char>(*q))) ++q;
        if (cursor) *cursor = q;
        return 2;
    }
    if (*q == 0) {
        if (cursor) *cursor = q;
        return 1;
    }
    // Something other than a comma or the end follows, as in "a)b", so the expression that
    // compiled is dropped again.
    clear();
    return 0;
}
