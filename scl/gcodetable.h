// gcodeTable: the body of a program that SCL tasks run: its text (the CODE lines joined by
// newlines), its instruction limit, the index from BASIC line numbers to the places in the
// text where those lines begin, and a link to the program's encoders and decoders. Only
// what running a program needs is here; the station-file keywords that fill it belong to
// the program objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "foundation/gstr.h"

class gcodeConverters;

class gcodeTable {
public:
    explicit gcodeTable(const char* name = "");
    gcodeTable(const gcodeTable&) = delete;
    gcodeTable& operator=(const gcodeTable&) = delete;

    // One CODE line; lines are joined by single newline characters. The text may change
    // only while no task runs the program (it moves); the line index built for the old text
    // goes with it. A station's programs are filled while it loads and keep their text
    // until the unload frees them, which comes after every control has ended (see
    // sclThreadTask::stopAll).
    void addLine(std::string_view line);
    // The whole text at once (its line ends must be newlines); as addLine.
    void setText(std::string_view text);

    const gstr& name() const noexcept { return m_name; }
    void setName(const gstr& name) { m_name.assignFrom(name); }
    // The TITLE of the program's object; the display name is the title when it has one,
    // else the name.
    void setTitle(const gstr& title) { m_title.assignFrom(title); }
    gstr displayName() const;
    // The NUL-terminated program text.
    const char* text() const noexcept { return m_text.data(); }
    int32_t textLength() const noexcept { return m_text.length(); }

    // LIMIT: the words a run may interpret, 0 when none is given.
    int32_t instructionLimit() const noexcept { return m_limit; }
    void setInstructionLimit(int32_t limit) noexcept { m_limit = limit; }

    // Builds the line index once (later calls return at once). Throws sclError 28 for a
    // number of 4294967295 or more or one followed by ".", 10 for a second number after a
    // line number, 16 for a number given twice; the index is then left empty and the next
    // call tries again.
    void buildLineIndex();
    // Past the first line's number and blanks; null until the index is built.
    const char* startPosition() const noexcept { return m_start.load(std::memory_order_acquire); }
    // The place just after the line number and its blanks, or null when no line has it.
    const char* findLine(uint32_t number) const;

    // The program's numbered encoders and decoders, owned by the program's object; null
    // when it has none.
    const gcodeConverters* converters() const noexcept { return m_converters; }
    void setConverters(const gcodeConverters* converters) noexcept { m_converters = converters; }

    // Whose program it is: the station's, found by its name among the station's programs,
    // or a device's, found among that device's programs (and run by no other device's
    // program when it is private to its device).
    enum class owner : uint8_t { station, device, privateToDevice };
    owner ownedBy() const noexcept { return m_owner; }
    void setOwner(owner o) noexcept { m_owner = o; }

    // 1 while the program may run; a data processor's error report clears it.
    std::atomic<int32_t> enabled{1};

private:
    void forgetLineIndex();

    gstr m_name;
    gstr m_title;
    gstr m_text;
    bool m_hasLines = false;  // a line was added (it may be empty)
    int32_t m_limit = 0;
    owner m_owner = owner::station;
    const gcodeConverters* m_converters = nullptr;
    std::mutex m_mutex;
    std::atomic<const char*> m_start{nullptr};
    std::unordered_map<uint32_t, const char*> m_lines;
};
