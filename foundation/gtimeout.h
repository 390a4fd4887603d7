// gtimeout: the time-out that every lock and wait takes, in milliseconds; 0xFFFFFFFF waits
// for ever. Station-file values given in seconds become time-outs through parse.
#pragma once

#include <cstdint>

class gstream;

class gtimeout {
public:
    // The infinite time-out. A constant, so it holds its value before any static
    // initialisation runs and other static objects may use it.
    static const gtimeout infinite;

    constexpr gtimeout(uint32_t milliseconds = 0) noexcept : m_milliseconds(milliseconds) {}

    constexpr uint32_t milliseconds() const noexcept { return m_milliseconds; }
    constexpr bool operator==(const gtimeout& other) const noexcept = default;

    // Stores the seconds rounded up to whole milliseconds; 0 (nothing stored) for a
    // negative value, not a number, or more than 4294967295 ms.
    int setSeconds(double seconds);
    // Reads a real number of seconds: 1 the value ended the text, 2 a comma follows, 0 error.
    int parse(const char* text);
    // As parse, leaving end behind the value.
    int parsePrefix(const char* text, const char** end);

    void writeTo(gstream& stream) const;
    void readFrom(gstream& stream);

private:
    uint32_t m_milliseconds;
};

inline constexpr gtimeout gtimeout::infinite{0xFFFFFFFFu};
