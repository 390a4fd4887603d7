// guplinkAnswer: the one answer of an uplink request that a program serves. The program's
// reply, its error report and the reader's refusal when a close cuts the request short all
// go through it, and only the first of them sends a frame: the supervisor gets exactly one
// answer whichever comes first. The reader waits for ended, which only the task's end sets:
// the port serves its next request once the program has ended, not at its first answer, so
// one port runs one program at a time and the supervisor knows when a command is over.
#pragma once

#include <mutex>

#include "foundation/gevent.h"
#include "foundation/gstr.h"

class guplinkReplier;

class guplinkAnswer {
public:
    guplinkAnswer(guplinkReplier& port, char letter) : m_port(port), m_letter(letter) {}
    guplinkAnswer(const guplinkAnswer&) = delete;
    guplinkAnswer& operator=(const guplinkAnswer&) = delete;

    // Sends the answer frame (the request letter as type) when nothing was answered yet;
    // else sends nothing and answers false. A caller that loses finds the winner's frame
    // already written.
    bool send(bool positive, const gstr& text);
    bool answered();
    // Set by the task's end (and before any task exists); a program that has answered may
    // still be running.
    gevent& ended() { return m_ended; }

private:
    guplinkReplier& m_port;
    const char m_letter;
    std::mutex m_mutex;   // held while the first answer is written
    bool m_answered = false;
    gevent m_ended{1, 0};
};
