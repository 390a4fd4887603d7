// ghandOverConversation: what one connection to the running instance says, read as the bytes
// arrive, apart from the socket that carries them (the instance channel owns that).
//
// A later start's hand-over is a conversation: its first text asks for the answer, the texts
// follow, then their end; the running instance answers with one byte once it has read them,
// and runs them only when the sender confirms after that answer. A sender that has given up
// confirms nothing, so what it sent never runs later by surprise. A sender whose first text is
// another one (an older program's) has its texts run as they come.
//
// An instance whose end has begun takes nothing: every sender that waits for an answer gets
// the refusal byte in its place, and the connection ends. The refusal is not the byte an
// answer-waiting sender takes as "taken", so a sender that knows only that byte fails too
// (it was not handed over); and a running instance that never refuses leaves a sender that
// knows the refusal as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class ghandOverConversation {
public:
    static constexpr char answerRequest[] = "[answer]";
    static constexpr char textsEnd[] = "[end]";
    static constexpr char confirmation[] = "[confirm]";
    // The running instance's answers: it read the texts (ASCII ACK), or it is ending and took
    // none (ASCII NAK).
    static constexpr char textsTaken = '\x06';
    static constexpr char textsRefused = '\x15';
    // The most texts one conversation holds until it is confirmed.
    static constexpr size_t heldTextsLimit = 64;

    // What the running instance does after bytes arrived.
    enum class reply { none, taken, refused };
    struct step {
        // Texts that run now, in order.
        std::vector<std::string> run;
        // The byte to send, before the connection ends when goesOn is false.
        reply answer = reply::none;
        bool goesOn = true;
    };

    // Takes the bytes that arrived on the connection.
    step take(std::string_view bytes);
    // The instance's end has begun: a sender that waits for an answer gets the refusal, and
    // the connection ends; texts not yet run never run.
    step refuse();

    // A later start's reading of the byte the instance answered with.
    static reply readAnswer(char byte);

private:
    enum class stage { first, plain, holding, confirming, finished };
    // Takes one text; false ends the connection.
    bool takeText(std::string text, step& out);

    stage m_at = stage::first;
    std::string m_received;
    std::vector<std::string> m_held;
};
