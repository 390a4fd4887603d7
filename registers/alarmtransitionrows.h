// The alarm transitions of a valid, unmasked register at level ALARM, row by row:
// (condition, latch, acknowledged) before and after, the log kinds written, the programs
// started and whether the register is active after. Checked on the transition alone and on
// whole registers.
#pragma once

#include <string>
#include <vector>

#include "registers/galarmstate.h"

namespace regtest {

struct AlarmTransitionRow {
    enum Event { on, off, ack };
    int c;
    glatch l;
    int a, summary;
    Event event;
    int nc;
    glatch nl;
    int na;
    std::vector<int> logKinds;
    std::vector<std::string> programs;
    int activeAfter;
};

inline const std::vector<AlarmTransitionRow>& alarmTransitionRows() {
    using R = AlarmTransitionRow;
    static const std::vector<AlarmTransitionRow> rows = {
        {0, glatch::none, 0, 0, R::on, 1, glatch::none, 0, {1}, {"ON"}, 1},
        {1, glatch::none, 0, 0, R::off, 0, glatch::none, 0, {2}, {"OFF"}, 0},
        {1, glatch::none, 0, 0, R::ack, 1, glatch::none, 1, {3}, {"ACK"}, 0},
        {1, glatch::none, 1, 0, R::off, 0, glatch::none, 0, {2}, {"OFF"}, 0},
        {1, glatch::none, 1, 0, R::on, 1, glatch::none, 1, {}, {}, 0},
        {1, glatch::none, 1, 1, R::on, 1, glatch::none, 0, {1}, {"ON"}, 1},
        {0, glatch::armed, 0, 0, R::on, 1, glatch::latched, 0, {1}, {"ON"}, 1},
        {1, glatch::latched, 0, 0, R::off, 0, glatch::latched, 0, {2}, {}, 1},
        {0, glatch::latched, 0, 0, R::on, 1, glatch::latched, 0, {1}, {}, 1},
        {0, glatch::latched, 0, 0, R::ack, 0, glatch::armed, 0, {3}, {"ACK"}, 0},
        {1, glatch::latched, 0, 0, R::ack, 1, glatch::armed, 1, {3}, {"ACK"}, 0},
        {1, glatch::armed, 1, 0, R::off, 0, glatch::armed, 0, {2}, {"OFF"}, 0},
    };
    return rows;
}

}  // namespace regtest
