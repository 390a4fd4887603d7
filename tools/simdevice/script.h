// The script of a simulated serial device: request patterns with their replies, and
// unsolicited messages sent on a timer. Parsed from text; see README.md for the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simdevice {

// A request pattern: literal bytes, '?' for any one byte and '*' for any run of bytes.
class Pattern {
public:
    enum class Match { none, partial, full };
    struct Element {
        enum Kind : uint8_t { literal, anyByte, anyRun } kind = literal;
        uint8_t byte = 0;
    };

    Pattern() = default;
    explicit Pattern(std::vector<Element> elements) : m_elements(std::move(elements)) {}

    // Matches the start of input. full: the shortest match is input's first `length`
    // bytes; partial: no match yet, but more bytes could make one; none: no bytes could.
    Match match(std::string_view input, size_t& length) const;

private:
    std::vector<Element> m_elements;
};

// A counter that changes a reply between polls: start, start+step, ... and back to start
// once a value would pass `until` (or leave the 64-bit range).
struct Counter {
    int64_t start = 0;
    int64_t step = 1;
    std::optional<int64_t> until;

    int64_t next(int64_t value) const;
};

// The bytes of a reply, with places where the counter's value is written.
class Template {
public:
    struct Element {
        enum Kind : uint8_t { literal, counter } kind = literal;
        uint8_t byte = 0;
        char conversion = 'd';  // d, x or X
        bool zeroPad = false;
        uint8_t width = 0;
    };

    Template() = default;
    explicit Template(std::vector<Element> elements) : m_elements(std::move(elements)) {}

    std::string render(int64_t value) const;
    bool usesCounter() const;

private:
    std::vector<Element> m_elements;
};

struct Response {
    enum Kind { reply, error, silent };
    Kind kind = reply;
    Template bytes;  // empty for silent
};

// EXPECT: when a request matches, the next of the responses (in turn) is given.
struct Rule {
    int line = 0;
    std::string source;  // the pattern as written, for logs
    Pattern pattern;
    int delayMs = 0;
    std::vector<Response> responses;
    std::optional<Counter> counter;
};

// UNSOLICITED: the next of the messages (in turn) every everyMs milliseconds.
struct Unsolicited {
    int line = 0;
    std::vector<Template> messages;
    int everyMs = 0;
    std::optional<Counter> counter;
};

// SLAVE: a Modbus RTU slave at an address with its register map. Each request addressed to
// it with a good CRC takes the next of the answers (in turn): an ordinary reply (which may be
// an exception), silence, the reply with its CRC corrupted, or the exception "slave device
// busy" or "slave device failure" in place of the reply (the request is then not carried out).
struct ModbusSlave {
    enum class Answer { reply, silent, badCrc, busy, failure };
    int line = 0;
    uint8_t address = 1;
    int delayMs = 0;
    std::vector<Answer> answers{Answer::reply};
    std::map<uint16_t, uint16_t> holding;  // HOLDING lines
    std::map<uint16_t, bool> coils;        // COILS lines
};

class Script {
public:
    // The script of text, or nothing with a message "line N: ..." in error.
    static std::optional<Script> parse(std::string_view text, std::string* error = nullptr);
    // The script of a file; the message names the file.
    static std::optional<Script> load(const std::string& path, std::string* error = nullptr);

    const std::vector<Rule>& rules() const { return m_rules; }
    const std::vector<Unsolicited>& unsolicited() const { return m_unsolicited; }
    // The Modbus slave the script plays instead of rules, if it has a SLAVE line.
    const std::optional<ModbusSlave>& modbus() const { return m_modbus; }

private:
    std::vector<Rule> m_rules;
    std::vector<Unsolicited> m_unsolicited;
    std::optional<ModbusSlave> m_modbus;
};

// Bytes as a script would write them: printable ASCII as it is, others escaped.
std::string escapeBytes(std::string_view bytes);

}  // namespace simdevice
