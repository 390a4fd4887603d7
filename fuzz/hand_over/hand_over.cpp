// The conversation of a later start with the running instance, as the instance reads it: the
// input is a stream as it arrives on one connection, cut into reads by its first byte; the
// second byte says after how many reads the instance's end begins (none when past the
// stream). The texts that run are those a plain sender sent, in order, or those an
// answer-asking sender held until it confirmed after the one answer "taken"; an end that
// begins before the confirmation runs none of them and refuses a sender still waiting for
// its answer; the connection never goes on past its end. Every answer byte reads back as the
// answer it stands for.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/ghandoverconversation.h"
#include "app/core/gstationcommands.h"
#include "fuzz/fuzzsupport.h"

namespace {

using reply = ghandOverConversation::reply;

// What the conversation must have run and answered for texts that all arrived.
struct expectedOutcome {
    std::vector<std::string> run;
    bool answered = false;
};

expectedOutcome expectedFor(const std::vector<std::string>& texts) {
    expectedOutcome out;
    if (texts.empty()) return out;
    if (texts[0] != ghandOverConversation::answerRequest) {
        out.run = texts;
        return out;
    }
    std::vector<std::string> held;
    size_t at = 1;
    for (; at < texts.size() && texts[at] != ghandOverConversation::textsEnd; ++at) {
        if (held.size() >= ghandOverConversation::heldTextsLimit) return out;
        held.push_back(texts[at]);
    }
    if (at >= texts.size()) return out;
    out.answered = true;
    if (at + 1 < texts.size() && texts[at + 1] == ghandOverConversation::confirmation) out.run = held;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int byte = 0; byte < 256; ++byte) {
        const reply read = ghandOverConversation::readAnswer(static_cast<char>(byte));
        FUZZ_CHECK((read == reply::taken) == (static_cast<char>(byte) == ghandOverConversation::textsTaken));
        FUZZ_CHECK((read == reply::refused) == (static_cast<char>(byte) == ghandOverConversation::textsRefused));
    }
    if (size < 2) return 0;
    const size_t readSize = size_t(data[0] % 64) + 1;
    const size_t endAfter = data[1];
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

    ghandOverConversation conversation;
    std::vector<std::string> run;
    bool goesOn = true;
    bool taken = false;
    bool refused = false;
    size_t reads = 0;
    for (size_t at = 0; at < stream.size() && goesOn; at += readSize, ++reads) {
        if (reads == endAfter) break;
        const ghandOverConversation::step step = conversation.take(stream.substr(at, readSize));
        FUZZ_CHECK(step.answer != reply::refused);
        if (step.answer == reply::taken) {
            FUZZ_CHECK(!taken);
            taken = true;
        }
        for (const std::string& text : step.run) {
            FUZZ_CHECK(text.find('\0') == std::string::npos && text.size() <= gstationCommandMaxLength);
            run.push_back(text);
        }
        goesOn = step.goesOn;
    }
    const bool endBegan = goesOn && reads == endAfter;
    if (endBegan) {
        const ghandOverConversation::step step = conversation.refuse();
        FUZZ_CHECK(!step.goesOn && step.run.empty());
        refused = step.answer == reply::refused;
        // A sender that has its answer already is not told otherwise.
        FUZZ_CHECK(!(refused && taken));
    }

    // Compared with the texts of all that arrived, when none of them was too long.
    std::string consumed(stream.substr(0, std::min(stream.size(), reads * readSize)));
    std::vector<std::string> texts;
    if (gtakeStationCommandTexts(consumed, texts)) {
        const expectedOutcome expected = expectedFor(texts);
        FUZZ_CHECK(run == expected.run);
        FUZZ_CHECK(taken == expected.answered);
    }
    // An answer-asking sender's texts never run unanswered, nor more than it may hold.
    if (!texts.empty() && texts[0] == ghandOverConversation::answerRequest) {
        FUZZ_CHECK(run.empty() || taken);
        FUZZ_CHECK(run.size() <= ghandOverConversation::heldTextsLimit);
    }
    return 0;
}
