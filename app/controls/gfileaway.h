// gfileAway: the file work that follows a choice in a window (saving a capture's lines,
// writing a PDF, reading an image library) runs on a thread of its own, never in the
// window's thread. A file that has not answered within a bound (its open, its write or its
// close has not returned) is said in a box; the
// thread stays with it and is left, as the file boxes' questions are (gawayAsker): the end
// waits for it a bound only.
#pragma once

#include <QObject>

#include <atomic>
#include <memory>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class QPrinter;

#include "app/controls/gfilesystemaway.h"
#include "foundation/gfile.h"

// An answer that work away from the window's thread brings, awaited a bound: once the bound
// has passed without it, what was given as late runs in the window's thread, once (as long
// as its context lives). The work marks the answer where it has it, on its own thread and
// before it posts its telling: a telling that holds the window's thread past the bound (a box
// left up), or that the window's thread serves after the bound's timer, brings no late saying.
class gawaitedAnswer : public std::enable_shared_from_this<gawaitedAnswer> {
public:
    // The window's thread, once the work has been asked: starts the bound.
    void bound(QObject* context, std::chrono::milliseconds limit, std::function<void()> late);
    // Any thread: the answer is here; late no longer runs.
    void answered() { m_answered.store(true); }

private:
    std::atomic<bool> m_answered{false};
};

class gfileAway {
public:
    // How long a file may take before the user is told that it does not answer.
    static constexpr std::chrono::milliseconds answerLimit{3000};

    // The window's thread.
    gfileAway() = default;
    gfileAway(const gfileAway&) = delete;
    gfileAway& operator=(const gfileAway&) = delete;

    // Writes the bytes to the file, in its place. done runs in the window's thread once it
    // is written (true) or not (false: it did not open and the user did not retry, or the
    // write fell short); never after this object has gone. notAnswered (the string table's
    // id) ends the box said of a file that does not answer. False when nothing was started
    // (too many file systems are waited for already): the user has been told.
    bool write(const gfileName& file, std::string bytes, uint32_t notAnswered, std::function<void(bool)> done);
    // Reads the whole regular file (at most limit bytes); done runs in the window's thread
    // with what the read found and the bytes. As write otherwise.
    bool read(const gfileName& file, uint64_t limit, uint32_t notAnswered,
              std::function<void(const gwholeRead&, gfileBytes&)> done);

    // Paints the pages for the printer (paint ends its painter before it returns). A printer
    // that writes a PDF file paints into memory instead (no folder, the temporary one
    // included, is touched on this thread), and the bytes go to the file named away from the
    // window's thread, as write does; another printer is painted for as it is, and done runs
    // at once.
    bool print(QPrinter& printer, const std::function<void(QPrinter&)>& paint, std::function<void(bool)> done);

    // The bound before the box (tests shorten it).
    std::chrono::milliseconds limit = answerLimit;

private:
    // Starts the work, which marks the answer; a box after the bound unless it has by then.
    bool start(const gfileName& file, uint32_t notAnswered, std::function<void(const gawayAsker::poster&)> work,
               const std::shared_ptr<gawaitedAnswer>& answer);

    gawayAsker m_asker;
    // Goes with this object: a bound's timer still running then finds nobody to tell.
    QObject m_timers;
};
