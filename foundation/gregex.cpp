// Compiling and matching of the regular-expression dialect.
//
// Matching runs on an explicit stack of choice points rather than by recursion over the
// chain, so a long pattern or a long window cannot exhaust the thread's stack; only a
// group recurses, once per nesting level, and nesting is bounded when compiling. Every
// step of the matcher is counted against a budget; a budget that runs out means no match.
#include "foundation/gregex.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

bool isClassChar(char c) { return gregexCharClass::codeOf(c) >= 0; }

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
    if (o.quoted && *p == '\\') {
        if (!gstr::interpretBackslashEscapeSequence(p, out)) return nullptr;
        return p;
    }
    out = static_cast<unsigned char>(*p);
    return p + 1;
}

int32_t saturatingProduct(int32_t repeats, int32_t length) {
    int64_t v = static_cast<int64_t>(repeats) * length;
    return v > gregexUnbounded ? gregexUnbounded : static_cast<int32_t>(v);
}

int32_t saturatingSum(int32_t a, int32_t b) {
    int64_t v = static_cast<int64_t>(a) + b;
    return v > gregexUnbounded ? gregexUnbounded : static_cast<int32_t>(v);
}

bool isPresent(const gregex* e) { return e != nullptr && e->isCompiled(); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Matching state

struct gregexFrame {
    const gregexNode* node;    // repeat frame: the node; alternatives frame: null
    const gregexGroup* group;  // alternatives frame: the group whose alternatives are tried
    const char* position;      // after the repetitions so far / where the alternatives start
    int32_t repeats;           // repeat frame: repetitions taken; alternatives frame: alternative tried
    int32_t expression;        // index in the list of the expression being matched
};

struct gregexContext {
    explicit gregexContext(int64_t windowLength)
        : stepsLeft(gregexStepBudget + gregexStepsPerByte * (windowLength > 0 ? windowLength : 0)) {}

    int64_t stepsLeft;
    bool exhausted = false;
    std::vector<gregexFrame> stack;  // shared by every nesting level; each level keeps its part

    bool spend() {
        if (exhausted) return false;
        if (--stepsLeft < 0) {
            exhausted = true;
            return false;
        }
        return true;
    }
};

namespace {

// What the chains of one level continue with once a chain is finished.
struct gregexLevel {
    const gregex* const* list;  // list[0] the expression of the first chain; null for a group's inside
    int32_t count;
    const char** positions;     // positions[k + 1] receives the end of expression k
    const char* end;
    int mode;
    const char* matchEnd = nullptr;  // where the successful match ended
};

bool isLastExpression(const gregexLevel& level, int32_t k) {
    return k + 1 >= level.count || !isPresent(level.list[k + 1]);
}

// Runs the backtracking matcher of one level from either a chain (node) or the
// alternatives of a group (seedGroup), at position for expression 0. Choice points are
// pushed on the context's stack above its current height and removed before returning,
// so a group that calls this for its inside leaves nothing behind: it matches as a unit.
bool runLevel(gregexContext& cx, gregexLevel& level, const gregexNode* node, const gregexGroup* seedGroup,
              const char* position) {
    auto& stack = cx.stack;
    const size_t base = stack.size();
    int32_t expression = 0;
    bool success = false;

    enum { Advance, Backtrack } step = Advance;
    if (seedGroup) {
        stack.push_back({nullptr, seedGroup, position, -1, 0});
        step = Backtrack;
    }

    for (;;) {
        if (!cx.spend()) break;
        if (step == Advance) {
            if (!node) {
                // This chain is finished: record its end, go on with the next expression.
                if (level.count > 0) {
                    level.positions[expression + 1] = position;
                    if (!isLastExpression(level, expression)) {
                        stack.push_back({nullptr, level.list[expression + 1], position, -1, expression + 1});
                        step = Backtrack;
                        continue;
                    }
                }
                if (level.mode != 1 || position == level.end) {
                    level.matchEnd = position;
                    success = true;
                    break;
                }
                step = Backtrack;
                continue;
            }
            const char* p = position;
            bool ok = true;
            for (int32_t i = 0; i < node->m_minRepeats; ++i) {
                if (!cx.spend()) {
                    ok = false;
                    break;
                }
                const char* q = node->match(p, level.end, cx);
                if (!q) {
                    ok = false;
                    break;
                }
                p = q;
            }
            if (!ok) {
                step = Backtrack;
                continue;
            }
            if (level.mode == 2 && !node->m_next && isLastExpression(level, expression)) {
                // The last node of the list takes as many repetitions as it can.
                for (int32_t r = node->m_minRepeats; r < node->m_maxRepeats; ++r) {
                    if (!cx.spend()) break;
                    const char* q = node->match(p, level.end, cx);
                    if (!q || q == p) break;
                    p = q;
                }
                if (cx.exhausted) break;
                node = nullptr;
                position = p;
                continue;
            }
            stack.push_back({node, nullptr, p, node->m_minRepeats, expression});
            node = node->m_next;
            position = p;
            continue;
        }

        // Backtrack to the most recent choice point that has another choice.
        if (stack.size() == base) break;
        const size_t top = stack.size() - 1;
        if (stack[top].group) {
            gregexFrame& f = stack[top];
            ++f.repeats;
            if (f.repeats >= f.group->alternativeCount()) {
                stack.pop_back();
                continue;
            }
            node = f.group->alternative(f.repeats);
            position = f.position;
            expression = f.expression;
            step = Advance;
            continue;
        }
        const gregexNode* n = stack[top].node;
        const char* from = stack[top].position;
        if (stack[top].repeats >= n->m_maxRepeats) {
            stack.pop_back();
            continue;
        }
        // One more repetition; a group's inside may use the stack above this frame, so
        // the frame is found again by its index afterwards.
        const char* q = n->match(from, level.end, cx);
        if (!q || q == from) {
            stack.pop_back();
            continue;
        }
        stack[top].position = q;
        ++stack[top].repeats;
        node = n->m_next;
        position = q;
        expression = stack[top].expression;
        step = Advance;
    }
    stack.resize(base);
    return success;
}

int matchEntry(const gregexNode* node, const gregexGroup* group, const char* position, const char* end,
               const gregex* const* list, int32_t count, const char** positions, int mode) {
    if (!position || !end || end < position) return 0;
    gregexContext cx(end - position);
    gregexLevel level{list, count < 0 ? 0 : count, positions, end, mode};
    if (level.count > 0 && !positions) level.count = 0;
    return runLevel(cx, level, node, group, position) ? 1 : 0;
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
        n->m_next = nullptr;
        delete n;
        n = after;
    }
}

const char* gregexLiteral::match(const char* position, const char* end, gregexContext&) const {
    const int32_t n = m_bytes.length();
    if (end - position < n) return nullptr;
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

const char* gregexCharClass::match(const char* position, const char* end, gregexContext&) const {
    if (position >= end) return nullptr;
    return accepts(m_code, static_cast<unsigned char>(*position)) ? position + 1 : nullptr;
}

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

const char* gregexCharSet::match(const char* position, const char* end, gregexContext&) const {
    if (position >= end) return nullptr;
    const bool member = isMember(static_cast<unsigned char>(*position));
    return member != (m_negated != 0) ? position + 1 : nullptr;
}

const char* gregexGroup::match(const char* position, const char* end, gregexContext& cx) const {
    if (position >= end) return nullptr;
    // The inside takes the first alternative, and in it the fewest repetitions, that let
    // it finish; the caller never asks for another end.
    gregexLevel inside{nullptr, 0, nullptr, end, 0};
    if (!runLevel(cx, inside, nullptr, this, position)) return nullptr;
    return inside.matchEnd;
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
        const char* q = readChar(p, o, c);
        if (!q) return nullptr;
        // A character with a repeat suffix is left for an atom of its own, so that the
        // suffix always applies to a single character.
        if (isSuffix(*q, o)) break;
        bytes.push_back(static_cast<char>(c));
        p = q;
    }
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
        if (*p == ']' && !first) {
            ++p;
            break;
        }
        first = false;
        unsigned char low = 0;
        if (!readMember(low)) return nullptr;
        if (*p == '-' && p[1] != ']') {
            unsigned char high = low;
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
    if (o.nesting >= gregexMaxNesting) return nullptr;
    gregexOptions inner = o;
    inner.nesting = o.nesting + 1;
    const char* p = parseAlternatives(text + 1, inner, minLength, 0);
    if (!p || *p != ')') {
        clear();
        return nullptr;
    }
    return p + 1;
}

const char* gregexParse(gregexGroup& group, const char* text, const gregexOptions& o, int32_t& minLength) {
    std::unique_ptr<gregexNode> head;
    gregexNode* tail = nullptr;
    int32_t total = 0;
    const char* p = text;
    for (;;) {
        const char c = *p;
        if (endsAlternative(c, o)) {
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
            if (high < 2 || high < low) return nullptr;
            atom->m_minRepeats = low;
            atom->m_maxRepeats = high;
        }

        total = saturatingSum(total, saturatingProduct(atom->m_minRepeats, length));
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
    clear();
    if (!text) return nullptr;
    int32_t smallest = gregexUnbounded;
    const char* p = text;
    for (;;) {
        int32_t length = 0;
        const char* q = gregexParse(*this, p, o, length);
        if (!q || (length == 0 && !allowEmpty)) {
            clear();
            return nullptr;
        }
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

const char* gregex::compile(const char* text, int quoted, int quoteOrdinary, int bracesOrdinary) {
    int32_t length = 0;
    return parseAlternatives(text, quoted, length, quoteOrdinary, bracesOrdinary, m_allowEmpty);
}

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
    clear();
    return 0;
}

// ---------------------------------------------------------------------------------------
// Matching lists

int gregexMatch(const gregexNode* node, const char* position, const char* end, const gregex* const* list,
                int32_t count, const char** positions, int mode) {
    return matchEntry(node, nullptr, position, end, list, count, positions, mode);
}

int gregexMatchAny(const gregexGroup* group, const char* position, const char* end, const gregex* const* list,
                   int32_t count, const char** positions, int mode) {
    if (!group) return 0;
    return matchEntry(nullptr, group, position, end, list, count, positions, mode);
}

int gpatternSearch::search(const gregex* const* list, int32_t count, const char* start, int32_t length,
                           int anchored, int mode) {
    if (count < 0 || !list) count = 0;
    m_positions.assign(static_cast<size_t>(count) + 1, nullptr);

    int32_t first = 0;
    while (first < count && !isPresent(list[first])) ++first;
    if (first == count) return 1;

    int64_t needed = 0;
    for (int32_t k = first; k < count && isPresent(list[k]); ++k) needed += list[k]->minimumLength();

    if (!start || length < 0) return 0;
    const char* end = start + length;
    gregexContext cx(length);
    const gregex* const* from = list + first;
    const char** slots = m_positions.data() + first;
    for (const char* s = start; end - s >= needed; ++s) {
        slots[0] = s;
        gregexLevel level{from, count - first, slots, end, mode};
        if (runLevel(cx, level, nullptr, from[0], s)) return 1;
        if (cx.exhausted || anchored) break;
    }
    // A failed search leaves no positions behind from the starts it tried.
    m_positions.assign(m_positions.size(), nullptr);
    return 0;
}
