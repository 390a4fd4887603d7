// guplinkAnswer: the one answer of an uplink request that a program serves. The program's
// reply, its error report and the reader's refusal when a close cuts the request short all
// go through it, and only the first of them sends a frame: the supervisor gets exactly one
// answer whichever comes first. The reader waits for done, which the first answer and the
// task's end set.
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

    // Sends the answer frame (the request letter as type) and sets done, when nothing was
    // answered yet; else sends nothing and answers false. A caller that loses finds the
    // winner's frame already written.
    bool send(bool positive, const gstr& text);
    bool answered();
    gevent& done() { return m_done; }

private:
    guplinkReplier& m_port;
    const char m_letter;
    std::mutex m_mutex;   // held while the first answer is written
    bool m_answered = false;
    gevent m_done{1, 0};
};
