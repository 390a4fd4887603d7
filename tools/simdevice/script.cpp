/*
 * Turns a script's text into the rules, unsolicited messages or Modbus slave that a device plays,
 * and supplies the matching, counting and rendering used while it runs. Script::load() reads a
 * file and hands it to parse(), which takes each line through tokenize() and then to the parser
 * for its first keyword. Strings stay raw until that parser decodes them as a pattern or a
 * template. Helpers report a mistake by throwing LineError; parse() catches it, adds the line
 * number and gives up at the first one, so no half-read script is returned.
 */
#include "tools/simdevice/script.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

namespace simdevice {

namespace {

// Longest delays the format accepts: long enough for any test or demo, short enough that
// a mistyped number does not hang a run.
constexpr int64_t maxDelayMs = 600000;
constexpr int64_t maxEveryMs = 3600000;
constexpr size_t maxScriptBytes = 1 << 20;
// Widest field a format such as %05d may ask for; it has to fit the uint8_t that holds the width.
constexpr int maxWidth = 32;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// '\r' counts as blank, so a script with CRLF line ends reads the same as one with plain newlines.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The kind tells which fields matter: value is set for numbers only, while text is kept for each
// kind and is quoted in error messages.
struct Token {
    enum Kind { word, number, string } kind = word;
    std::string text;  // word in upper case, number as written, string between its quotes
    int64_t value = 0;
};

// A parse failure of one line; the caller adds the line number.
struct LineError {
    std::string message;
};

// Splits one line and stops at a '#' outside quotes. A word is letters only, so EVERY100 gives the
// word EVERY and the number 100, while 100ms is an error.
std::vector<Token> tokenize(std::string_view line) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (isBlank(c)) {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            // Kept raw: whether '*' or '%' is special depends on the keyword before it.
            size_t j = i + 1;
            while (j < line.size() && line[j] != '"') j += (line[j] == '\\' && j + 1 < line.size()) ? 2 : 1;
            // The scan steps over a backslash together with the byte after it, so \" does not end
            // the string. Getting to the end of the line means that no unescaped quote was found.
            if (j >= line.size()) throw LineError{"missing closing quote"};
            tokens.push_back({Token::string, std::string(line.substr(i + 1, j - i - 1)), 0});
            i = j + 1;
        } else if (isLetter(c)) {
            size_t j = i;
            while (j < line.size() && isLetter(line[j])) ++j;
            tokens.push_back({Token::word, upper(line.substr(i, j - i)), 0});
            i = j;
        } else if (isDigit(c) || (c == '-' && i + 1 < line.size() && isDigit(line[i + 1]))) {
            size_t j = c == '-' ? i + 1 : i;
            // Accumulated negatively so that the most negative value fits too.
            int64_t v = 0;
            for (; j < line.size() && isDigit(line[j]); ++j) {
                int d = line[j] - '0';
                // Tests before multiplying whether v * 10 - d would fall below the minimum. With v
                // at -922337203685477580 the digit 8 still fits, giving exactly the minimum, and 9
                // is refused.
                if (v < (std::numeric_limits<int64_t>::min() + d) / 10) throw LineError{"number out of range"};
                v = v * 10 - d;
            }
            if (c != '-') {
                // The one value that fits as a negative number but has no positive counterpart:
                // 9223372036854775808 without a minus sign.
                if (v == std::numeric_limits<int64_t>::min()) throw LineError{"number out of range"};
                v = -v;
            }
            // A letter or quote right behind the digits is a typing mistake such as 100ms; the
            // message quotes everything up to the next blank.
            if (j < line.size() && (isLetter(line[j]) || line[j] == '"')) {
                size_t k = j;
                while (k < line.size() && !isBlank(line[k])) ++k;
                throw LineError{"'" + escapeBytes(line.substr(i, k - i)) + "' is not a number"};
            }
            tokens.push_back({Token::number, std::string(line.substr(i, j - i)), v});
            i = j;
        } else {
            throw LineError{"unexpected character '" + escapeBytes(line.substr(i, 1)) + "'"};
        }
    }
    return tokens;
}

// Decodes one escape at s[i] == '\\'; i moves past it.
uint8_t decodeEscape(std::string_view s, size_t& i) {
    if (i + 1 >= s.size()) throw LineError{"a string cannot end with a lone '\\'"};
    char e = s[i + 1];
    i += 2;
    switch (e) {
    case 'r': return '\r';
    case 'n': return '\n';
    case 't': return '\t';
    // Exactly one zero byte, with no octal form: \012 is a zero byte followed by the characters 1
    // and 2.
    case '0': return 0;
    case 'e': return 0x1b;
    case '\\': return '\\';
    case '"': return '"';
    case '*': return '*';
    case '?': return '?';
    case '%': return '%';
    case 'x': {
        // Both digits are looked up with a bounds check before i moves, so a string that ends
        // early gives the error below. \x4F becomes 4 * 16 + 15 = 79.
        int hi = i < s.size() ? hexValue(s[i]) : -1;
        int lo = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
        if (hi < 0 || lo < 0) throw LineError{"\\x needs two hex digits"};
        i += 2;
        return static_cast<uint8_t>(hi * 16 + lo);
    }
    default: throw LineError{"unknown escape '\\" + escapeBytes(std::string_view(&e, 1)) + "'"};
    }
}

// Translates the raw text between the quotes into match elements. An escaped \* or \? becomes a
// literal byte, and only the bare characters are wildcards.
Pattern decodePattern(std::string_view s) {
    std::vector<Pattern::Element> out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '\\') {
            out.push_back({Pattern::Element::literal, decodeEscape(s, i)});
        } else if (s[i] == '?') {
            out.push_back({Pattern::Element::anyByte, 0});
            ++i;
        } else if (s[i] == '*') {
            // "**" matches what "*" does.
            if (out.empty() || out.back().kind != Pattern::Element::anyRun) out.push_back({Pattern::Element::anyRun, 0});
            ++i;
        } else {
            out.push_back({Pattern::Element::literal, static_cast<uint8_t>(s[i])});
            ++i;
        }
    }
    if (out.empty()) throw LineError{"EXPECT needs at least one byte"};
    // The shortest match of a trailing '*' is nothing, so it could never mean what it says.
    if (out.back().kind == Pattern::Element::anyRun) throw LineError{"a pattern cannot end with '*'"};
    return Pattern(std::move(out));
}

// Translates raw text into literal bytes and counter fields. A '*' or '?' has no special meaning
// here; only the backslash and '%' do.
Template decodeTemplate(std::string_view s) {
    std::vector<Template::Element> out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '\\') {
            out.push_back({Template::Element::literal, decodeEscape(s, i), 'd', false, 0});
        } else if (s[i] == '%') {
            size_t j = i + 1;
            if (j < s.size() && s[j] == '%') {
                out.push_back({Template::Element::literal, '%', 'd', false, 0});
                i = j + 1;
                continue;
            }
            Template::Element e{Template::Element::counter, 0, 'd', false, 0};
            // A leading 0 is the padding flag and not part of the width: %05d is zero-padded to
            // width 5, and %5d is padded with spaces.
            if (j < s.size() && s[j] == '0') {
                e.zeroPad = true;
                ++j;
            }
            // The loop stops once width exceeds maxWidth, so a long run of digits cannot overflow
            // the int; 329 is the most it can reach.
            int width = 0;
            while (j < s.size() && isDigit(s[j]) && width <= maxWidth) width = width * 10 + (s[j++] - '0');
            // The end of the string is tested first, since s[j] may only be read when j lies
            // inside it.
            if (j >= s.size() || width > maxWidth || (s[j] != 'd' && s[j] != 'x' && s[j] != 'X')) {
                throw LineError{"bad format '" + std::string(s.substr(i, std::min(j + 1, s.size()) - i)) +
                                "' (use %d, %x, %X with an optional width such as %05d, or %% for '%')"};
            }
            e.width = static_cast<uint8_t>(width);
            e.conversion = s[j];
            out.push_back(e);
            i = j + 1;
        } else {
            out.push_back({Template::Element::literal, static_cast<uint8_t>(s[i]), 'd', false, 0});
            ++i;
        }
    }
    return Template(std::move(out));
}

// Walks the tokens of one line after its keyword.
class Clauses {
public:
    explicit Clauses(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}
    bool done() const { return m_next >= m_tokens.size(); }
    // peek() and take() need done() to be false; neither checks. The references they return stay
    // valid as long as the Clauses object, because its tokens are not changed after construction.
    const Token& peek() const { return m_tokens[m_next]; }
    const Token& take() { return m_tokens[m_next++]; }
    bool nextIsString() const { return !done() && peek().kind == Token::string; }
    // Takes the next token as a number from low to high, both included. The keyword and unit serve
    // only the error text.
    int64_t number(const std::string& keyword, int64_t low, int64_t high, const char* unit = "") {
        if (done() || peek().kind != Token::number) throw LineError{keyword + " needs a number" + unit};
        int64_t v = take().value;
        if (v < low || v > high)
            throw LineError{keyword + " must be between " + std::to_string(low) + " and " + std::to_string(high)};
        return v;
    }

private:
    std::vector<Token> m_tokens;
    size_t m_next = 0;
};

// The COUNTER, STEP and UNTIL clauses, gathered in any order.
struct CounterClauses {
    // Optional, so that a clause that was not given differs from one given as 0.
    std::optional<int64_t> start, step, until;

    // True when the token was one of them.
    bool take(const std::string& word, Clauses& c) {
        // Picks the field that belongs to the word. For another word it returns false without
        // consuming a token, and the caller reports the unknown keyword.
        std::optional<int64_t>* slot = word == "COUNTER" ? &start : word == "STEP" ? &step : word == "UNTIL" ? &until : nullptr;
        if (!slot) return false;
        if (slot->has_value()) throw LineError{word + " is given twice"};
        *slot = c.number(word, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
        return true;
    }

    // Called after the whole line is read, because the clauses may come in any order. The counter
    // and a template that shows it must come together: either one alone is an error, and neither
    // gives nullopt.
    std::optional<Counter> finish(bool shown) const {
        if (!start) {
            if (step || until) throw LineError{std::string(step ? "STEP" : "UNTIL") + " needs COUNTER"};
            if (shown) throw LineError{"a reply shows the counter ('%d') but the line has no COUNTER"};
            return std::nullopt;
        }
        if (!shown) throw LineError{"COUNTER is given but no reply shows it (write %d where it goes)"};
        Counter c;
        c.start = *start;
        c.step = step.value_or(1);
        c.until = until;
        // UNTIL may equal the start. COUNTER 10 STEP -1 UNTIL 20 is refused because counting down
        // moves away from 20. With STEP 0 the limit is not checked, as the value does not move.
        if (until && ((c.step > 0 && *until < c.start) || (c.step < 0 && *until > c.start)))
            throw LineError{"UNTIL lies behind COUNTER's start in STEP's direction"};
        return c;
    }
};

// Reads the pattern, then the clauses in whatever order they come. The responses keep their order
// in the line, which is the order of the rule's turns; the caller fills in the line number.
Rule parseExpect(Clauses& c) {
    Rule rule;
    if (!c.nextIsString()) throw LineError{"EXPECT needs a quoted pattern"};
    rule.source = c.take().text;
    rule.pattern = decodePattern(rule.source);
    bool haveDelay = false;
    bool shown = false;
    CounterClauses counter;
    while (!c.done()) {
        const Token& t = c.peek();
        if (t.kind != Token::word) throw LineError{"unexpected " + std::string(t.kind == Token::string ? "string \"" + t.text + "\"" : "number " + t.text)};
        std::string word = c.take().text;
        if (word == "REPLY" || word == "ERROR") {
            if (!c.nextIsString()) throw LineError{word + " needs a quoted reply"};
            // One keyword may be followed by several strings, each a response of its own: REPLY
            // "a" "b" SILENT makes three turns.
            while (c.nextIsString()) {
                Response r{word == "REPLY" ? Response::reply : Response::error, decodeTemplate(c.take().text)};
                shown = shown || r.bytes.usesCounter();
                rule.responses.push_back(std::move(r));
            }
        } else if (word == "SILENT") {
            rule.responses.push_back({Response::silent, Template()});
        } else if (word == "DELAY") {
            if (haveDelay) throw LineError{"DELAY is given twice"};
            haveDelay = true;
            rule.delayMs = static_cast<int>(c.number(word, 0, maxDelayMs, " of milliseconds"));
        } else if (!counter.take(word, c)) {
            throw LineError{"unknown keyword '" + word + "' in an EXPECT rule"};
        }
    }
    if (rule.responses.empty()) throw LineError{"an EXPECT rule needs REPLY, ERROR or SILENT"};
    // It is enough that one of the replies shows the counter; the others may be fixed text.
    rule.counter = counter.finish(shown);
    return rule;
}

// Reads one or more messages and then the clauses, of which EVERY is required. Strings are
// accepted only directly after the keyword, so one that follows a clause is an error.
Unsolicited parseUnsolicited(Clauses& c) {
    Unsolicited u;
    if (!c.nextIsString()) throw LineError{"UNSOLICITED needs a quoted message"};
    bool shown = false;
    while (c.nextIsString()) {
        Template t = decodeTemplate(c.take().text);
        // Only an empty string renders to nothing, since a counter gives at least one digit. A
        // REPLY may be empty, but an unsolicited message may not.
        if (t.render(0).empty() && !t.usesCounter()) throw LineError{"UNSOLICITED needs at least one byte"};
        shown = shown || t.usesCounter();
        u.messages.push_back(std::move(t));
    }
    CounterClauses counter;
    while (!c.done()) {
        const Token& t = c.peek();
        if (t.kind != Token::word) throw LineError{"unexpected " + std::string(t.kind == Token::string ? "string \"" + t.text + "\"" : "number " + t.text)};
        std::string word = c.take().text;
        if (word == "EVERY") {
            // Zero stands for not given yet; the lower limit of 1 below keeps an accepted interval
            // from looking like that.
            if (u.everyMs) throw LineError{"EVERY is given twice"};
            u.everyMs = static_cast<int>(c.number(word, 1, maxEveryMs, " of milliseconds"));
        } else if (!counter.take(word, c)) {
            throw LineError{"unknown keyword '" + word + "' in an UNSOLICITED line"};
        }
    }
    if (!u.everyMs) throw LineError{"UNSOLICITED needs EVERY <ms>"};
    u.counter = counter.finish(shown);
    return u;
}

// Modbus slave addresses: 0 is the broadcast, above 247 reserved.
constexpr int64_t minSlaveAddress = 1;
constexpr int64_t maxSlaveAddress = 247;
constexpr int64_t maxRegisterAddress = 0xFFFF;
// A holding register's value may be written signed too; it is kept as its 16 bits.
constexpr int64_t minRegisterValue = -0x8000;
constexpr int64_t maxRegisterValue = 0xFFFF;

// Fills in the address, the delay and the list of answers. The register maps are left alone, so
// HOLDING and COILS lines that came earlier keep their effect.
void parseSlave(Clauses& c, ModbusSlave& slave) {
    slave.address = static_cast<uint8_t>(c.number("SLAVE", minSlaveAddress, maxSlaveAddress, " (the slave address)"));
    bool haveDelay = false;
    // Starts from an empty list so that only the words on this line count; if there are none, a
    // single REPLY is put in at the end.
    slave.answers.clear();
    while (!c.done()) {
        const Token& t = c.peek();
        if (t.kind != Token::word) throw LineError{"unexpected " + std::string(t.kind == Token::string ? "string \"" + t.text + "\"" : "number " + t.text)};
        std::string word = c.take().text;
        if (word == "REPLY") {
            slave.answers.push_back(ModbusSlave::Answer::reply);
        } else if (word == "SILENT") {
            slave.answers.push_back(ModbusSlave::Answer::silent);
        } else if (word == "BADCRC") {
            slave.answers.push_back(ModbusSlave::Answer::badCrc);
        } else if (word == "BUSY") {
            slave.answers.push_back(ModbusSlave::Answer::busy);
        } else if (word == "FAILURE") {
            slave.answers.push_back(ModbusSlave::Answer::failure);
        } else if (word == "DELAY") {
            if (haveDelay) throw LineError{"DELAY is given twice"};
            haveDelay = true;
            slave.delayMs = static_cast<int>(c.number(word, 0, maxDelayMs, " of milliseconds"));
        } else {
            throw LineError{"unknown keyword '" + word + "' in a SLAVE line (REPLY, SILENT, BADCRC, BUSY, FAILURE or DELAY)"};
        }
    }
    if (slave.answers.empty()) slave.answers.push_back(ModbusSlave::Answer::reply);
}

// HOLDING or COILS: a start address and the values of the registers from it on.
template <class Map>
void parseRegisters(const std::string& keyword, Clauses& c, Map& map, int64_t low, int64_t high) {
    // HOLDING 100 5 -1 sets register 100 to 5 and register 101 to 0xFFFF, the 16 bits of -1.
    const int64_t start = c.number(keyword, 0, maxRegisterAddress, " (the first address)");
    if (c.done()) throw LineError{keyword + " needs at least one value after the address"};
    for (int64_t address = start; !c.done(); ++address) {
        // The address is held in 64 bits, so stepping past 65535 is noticed here and does not wrap
        // to 0 in the cast below.
        if (address > maxRegisterAddress) throw LineError{keyword + " runs past address 65535"};
        const int64_t value = c.number(keyword, low, high);
        // emplace() leaves an existing entry as it is and reports it. The map is shared by the
        // lines of one keyword, so an overlap between two HOLDING lines is caught as well.
        if (!map.emplace(static_cast<uint16_t>(address), static_cast<typename Map::mapped_type>(value)).second)
            throw LineError{keyword + " gives address " + std::to_string(address) + " twice"};
    }
}

// Collects the digits lowest first and then appends them in reverse. The do-while makes 0 come out
// as "0", and 24 characters hold the 20 decimal digits of the largest value.
void appendUnsigned(std::string& out, uint64_t v, int base, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    char buf[24];
    int n = 0;
    do {
        buf[n++] = digits[v % static_cast<uint64_t>(base)];
        v /= static_cast<uint64_t>(base);
    } while (v);
    while (n) out.push_back(buf[--n]);
}

}  // namespace

// Returns full with the length of the shortest match at the start of input, partial when more
// bytes could still complete one, and none when no continuation can. length is written only for
// full.
Pattern::Match Pattern::match(std::string_view input, size_t& length) const {
    // The set of pattern positions reached after each input byte (a small NFA walk), so
    // that '*' never backtracks and the first accepting byte count is the shortest match.
    const size_t m = m_elements.size();
    std::vector<char> now(m + 1, 0), next(m + 1, 0);
    // A '*' may match nothing, so reaching it also reaches the position after it. Going upward
    // lets one pass carry this through several in a row.
    auto close = [&](std::vector<char>& set) {
        for (size_t p = 0; p < m; ++p)
            if (set[p] && m_elements[p].kind == Element::anyRun) set[p + 1] = 1;
    };
    // For the pattern A*B and input AxB the set is {0}, then {1,2} after A, still {1,2} after x,
    // and {1,3} after B. Position 3 is the end, so the length is 3.
    now[0] = 1;
    close(now);
    for (size_t i = 0;; ++i) {
        // Tested before the end of input, so a match that ends with the last received byte is full
        // and not partial.
        if (now[m]) {
            length = i;
            return Match::full;
        }
        bool alive = false;
        for (size_t p = 0; p < m; ++p) alive = alive || now[p];
        // No position survived the last byte, so further input cannot help.
        if (!alive) return Match::none;
        if (i == input.size()) return Match::partial;
        std::fill(next.begin(), next.end(), 0);
        uint8_t b = static_cast<uint8_t>(input[i]);
        for (size_t p = 0; p < m; ++p) {
            if (!now[p]) continue;
            const Element& e = m_elements[p];
            // A '*' takes the byte and stays where it is; close() then adds the position behind
            // it. Other elements move on by one when they accept the byte.
            if (e.kind == Element::anyRun) next[p] = 1;
            else if (e.kind == Element::anyByte || e.byte == b) next[p + 1] = 1;
        }
        close(next);
        now.swap(next);
    }
}

// Gives the value after this one and goes back to start when the step would pass UNTIL or
// overflow. With start 1, step 2 and UNTIL 6 the values are 1, 3, 5, 1; a value equal to UNTIL is
// still used.
int64_t Counter::next(int64_t value) const {
    int64_t n = 0;
    if (__builtin_add_overflow(value, step, &n)) return start;
    if (until && ((step > 0 && n > *until) || (step < 0 && n < *until))) return start;
    return n;
}

// Writes each counter field with the same value, so a template that shows the counter twice
// repeats it.
std::string Template::render(int64_t value) const {
    std::string out;
    for (const Element& e : m_elements) {
        if (e.kind == Element::literal) {
            out.push_back(static_cast<char>(e.byte));
            continue;
        }
        bool negative = value < 0;
        // Negates in unsigned arithmetic, because the most negative int64_t has no positive
        // counterpart. Hex uses sign and magnitude too: -255 with %x gives -ff.
        uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        std::string digits;
        appendUnsigned(digits, magnitude, e.conversion == 'd' ? 10 : 16, e.conversion == 'X');
        // The sign counts toward the width. For -42, %5d gives two spaces and -42, while %05d
        // gives -0042, because spaces go before the sign and zeros after it.
        size_t used = digits.size() + (negative ? 1 : 0);
        size_t pad = e.width > used ? e.width - used : 0;
        if (!e.zeroPad) out.append(pad, ' ');
        if (negative) out.push_back('-');
        if (e.zeroPad) out.append(pad, '0');
        out += digits;
    }
    return out;
}

bool Template::usesCounter() const {
    for (const Element& e : m_elements)
        if (e.kind == Element::counter) return true;
    return false;
}

// Reads line by line and returns a script only if each line is good. A text with no rules, even an
// empty one, is valid.
std::optional<Script> Script::parse(std::string_view text, std::string* error) {
    Script script;
    ModbusSlave slave;  // SLAVE, HOLDING and COILS gather here
    int slaveLine = 0, rulesLine = 0, registersLine = 0;
    int lineNo = 0;
    size_t pos = 0;
    // With <= the piece after a final newline is read as one more, blank line, and an empty text
    // as a single blank line; both are skipped.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        try {
            Clauses c(tokenize(line));
            if (c.done()) continue;
            const Token& first = c.take();
            if (first.kind != Token::word) throw LineError{"a line starts with a keyword"};
            if (first.text == "EXPECT" || first.text == "UNSOLICITED") {
                // Rules and a slave exclude each other. This catches a rule after SLAVE, and the
                // check under SLAVE catches the opposite order.
                if (slaveLine) throw LineError{"a Modbus slave (SLAVE) answers by its register map, not by " + first.text + " lines"};
                if (!rulesLine) rulesLine = lineNo;
            }
            if (first.text == "EXPECT") {
                script.m_rules.push_back(parseExpect(c));
                // The parser does not know its line, so the number is added once the rule is
                // stored; events and the log refer to it.
                script.m_rules.back().line = lineNo;
            } else if (first.text == "UNSOLICITED") {
                script.m_unsolicited.push_back(parseUnsolicited(c));
                script.m_unsolicited.back().line = lineNo;
            } else if (first.text == "SLAVE") {
                if (slaveLine) throw LineError{"SLAVE is given twice (first on line " + std::to_string(slaveLine) + ")"};
                if (rulesLine) throw LineError{"a Modbus slave (SLAVE) answers by its register map, not by EXPECT or UNSOLICITED lines"};
                parseSlave(c, slave);
                slaveLine = lineNo;
            } else if (first.text == "HOLDING") {
                // Allowed before SLAVE, which is why a missing SLAVE can only be reported after
                // the last line. The first such line is remembered for that message.
                parseRegisters(first.text, c, slave.holding, minRegisterValue, maxRegisterValue);
                if (!registersLine) registersLine = lineNo;
            } else if (first.text == "COILS") {
                parseRegisters(first.text, c, slave.coils, 0, 1);
                if (!registersLine) registersLine = lineNo;
            } else {
                throw LineError{"unknown keyword '" + first.text + "' (a line starts with EXPECT, UNSOLICITED, SLAVE, HOLDING or COILS)"};
            }
        } catch (const LineError& e) {
            if (error) *error = "line " + std::to_string(lineNo) + ": " + e.message;
            return std::nullopt;
        }
    }
    if (registersLine && !slaveLine) {
        if (error) *error = "line " + std::to_string(registersLine) + ": HOLDING and COILS need a SLAVE line";
        return std::nullopt;
    }
    // Moved in only when a SLAVE line was seen, so modbus() being set tells the callers which kind
    // of script this is.
    if (slaveLine) {
        slave.line = slaveLine;
        script.m_modbus = std::move(slave);
    }
    return script;
}

// Reads the whole file in blocks and parses it. Errors begin with the path, followed by the line
// number when the text itself is at fault.
std::optional<Script> Script::load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = path + ": cannot open (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    std::string text;
    char buf[4096];
    // The last block is usually short, which makes read() fail although bytes arrived; gcount()
    // keeps those, and the next round gets none and ends the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        // Checked after each block, so a huge or endless file is given up at most 4096 bytes past
        // the limit.
        if (text.size() > maxScriptBytes) {
            if (error) *error = path + ": too large for a script";
            return std::nullopt;
        }
    }
    // Running into the end of the file also stops the loop; only bad() marks a real read error.
    if (in.bad()) {
        if (error) *error = path + ": cannot read";
        return std::nullopt;
    }
    // Parses into a local message because error may be null and the path has to go in front.
    std::string message;
    auto script = parse(text, &message);
    if (!script && error) *error = path + ": " + message;
    return script;
}

// Makes bytes printable for the log and for error messages, in escapes that decodeEscape() also
// reads: 0x1B becomes \x1B. The characters '*', '?' and '%' stay bare, so the result pasted into a
// script may act as a wildcard or a format.
std::string escapeBytes(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        // Made unsigned first, so that bytes from 0x80 up pick valid hex digits and not a negative
        // index.
        auto c = static_cast<uint8_t>(ch);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out.push_back(static_cast<char>(c));
            } else {
                const char* hex = "0123456789ABCDEF";
                out += "\\x";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            }
        }
    }
    return out;
}

}  // namespace simdevice
