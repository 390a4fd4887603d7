// orvant-simdevice: plays a serial device from a script, on a new pseudo-terminal or on a
// given line, until interrupted. The first line on stdout names the port to open.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/serial.h"
#include "tools/simdevice/device.h"
#include "tools/simdevice/ptydevice.h"

namespace {

// Set only while main serves a real line with --device; with a pseudo-terminal it stays null and
// sigwait does the stopping. It is a global because a signal handler gets no argument through
// which to reach the device.
simdevice::Device* g_device = nullptr;

void onSignal(int) {
    if (g_device) g_device->stop();
}

void usage(std::ostream& out) {
    out << "usage: orvant-simdevice [--device PATH [--baud N]] [--verbose] [--check] SCRIPT\n"
           "  Plays the device that SCRIPT describes. Without --device it opens a pseudo-terminal;\n"
           "  either way the first line on stdout is \"PORT <path>\". Runs until SIGINT or SIGTERM.\n"
           "  --device PATH  serve this serial line instead (8 data bits, no parity, 1 stop bit)\n"
           "  --baud N       the line's speed with --device (default 9600)\n"
           "  --verbose      log every request, reply and message on stderr\n"
           "  --check        only check the script\n";
}

// Runs on whichever thread executes Device::run(): the pseudo-terminal's own thread, or the main
// thread with --device. The text is put together first and then written with one insertion.
void logEvent(const simdevice::Event& e) {
    using simdevice::Event;
    using simdevice::escapeBytes;
    std::string text;
    if (e.line) text = "line " + std::to_string(e.line) + ": ";
    switch (e.kind) {
    case Event::reply: text += "<- \"" + escapeBytes(e.request) + "\" -> \"" + escapeBytes(e.bytes) + "\""; break;
    case Event::error: text += "<- \"" + escapeBytes(e.request) + "\" -> ERROR \"" + escapeBytes(e.bytes) + "\""; break;
    case Event::silent: text += "<- \"" + escapeBytes(e.request) + "\" (silent)"; break;
    case Event::unsolicited: text += "-> \"" + escapeBytes(e.bytes) + "\" (unsolicited)"; break;
    case Event::discarded: text += "dropped \"" + escapeBytes(e.request) + "\" (no rule matches)"; break;
    }
    std::cerr << text << std::endl;
}

}  // namespace

// Exits with 0 after a normal stop, --help or a good --check, with 1 when the script or the line
// fails, and with 2 for bad arguments.
int main(int argc, char** argv) {
    std::string scriptPath, devicePath;
    int baud = 9600;
    bool verbose = false, checkOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // An option that comes last without its value fails the i + 1 < argc test and drops
        // through to the usage error below, so argv is not read past its end.
        if (arg == "--device" && i + 1 < argc) {
            devicePath = argv[++i];
        } else if (arg == "--baud" && i + 1 < argc) {
            char* end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            // A tail as in "9600x" leaves *end nonzero, an empty value yields 0, and a number too
            // big for long is clamped by strtol and then exceeds the upper limit. That limit also
            // makes the cast to int lossless.
            if (!end || *end || v <= 0 || v > 4000000) {
                std::cerr << "orvant-simdevice: bad --baud '" << argv[i] << "'\n";
                return 2;
            }
            baud = static_cast<int>(v);
        } else if (arg == "--verbose" || arg == "-v") {
            verbose = true;
        } else if (arg == "--check") {
            checkOnly = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            // Help that was asked for goes to stdout and succeeds; the same text after a mistake
            // goes to stderr with status 2.
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && scriptPath.empty()) {
            // Takes one bare word only: a second one finds scriptPath filled and ends in the usage
            // error.
            scriptPath = std::string(arg);
        } else {
            usage(std::cerr);
            return 2;
        }
    }
    if (scriptPath.empty()) {
        usage(std::cerr);
        return 2;
    }

    std::string error;
    auto script = simdevice::Script::load(scriptPath, &error);
    if (!script) {
        std::cerr << "orvant-simdevice: " << error << "\n";
        return 1;
    }
    // Comes before any signal or terminal set-up, so a check opens no line.
    if (checkOnly) {
        if (const auto& slave = script->modbus()) {
            // The braces turn the 8-bit address into an int; streamed as it is, it would print as
            // a character.
            std::cout << scriptPath << ": a Modbus RTU slave at address " << int{slave->address} << ", "
                      << slave->holding.size() << " holding registers, " << slave->coils.size() << " coils\n";
        } else {
            std::cout << scriptPath << ": " << script->rules().size() << " rules, " << script->unsolicited().size()
                      << " unsolicited messages\n";
        }
        return 0;
    }

    // On a pseudo-terminal of its own the device stops when sigwait takes the signal: blocked
    // before any handler is in place, a signal that comes early waits for sigwait instead of
    // being taken (and forgotten) by the handler. The device thread inherits the block.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    // Not with --device: there the main thread is busy inside run(), and the signal has to be
    // delivered to onSignal to end it.
    if (devicePath.empty()) pthread_sigmask(SIG_BLOCK, &block, nullptr);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a pipe whose reader has gone then fails with an error instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);

    auto announce = [](const std::string& path) {
        std::cout << "PORT " << path << std::endl;  // flushed: a parent waits for this line
    };

    if (devicePath.empty()) {
        // The device runs on its own thread; this one waits for the signal to stop it.
        simdevice::PtyDevice pty;
        // start() copies the observer into the Device it creates, so one set afterwards would not
        // be called.
        if (verbose) pty.setObserver(logEvent);
        if (!pty.start(*script, &error)) {
            std::cerr << "orvant-simdevice: " << error << "\n";
            return 1;
        }
        announce(pty.path());
        int sig = 0;
        sigwait(&block, &sig);
        // Joins the device thread before closing the master side, so nothing is logged after this
        // returns.
        pty.stop();
        return 0;
    }

    platform::SerialLine line;
    if (!line.open(devicePath, baud, 8, platform::SerialLine::parityNone, 1, platform::SerialLine::flowNone)) {
        std::cerr << "orvant-simdevice: cannot open " << platform::SerialLine::devicePath(devicePath) << " at " << baud
                  << " baud\n";
        return 1;
    }
    simdevice::Device device(*script);
    if (verbose) device.setObserver(logEvent);
    // Set before the port is announced: a parent may send its signal as soon as it has read the
    // PORT line, and a stop() that precedes run() still counts.
    g_device = &device;
    announce(platform::SerialLine::devicePath(devicePath));
    bool ok = device.run(line.fd());
    // Cleared while device still exists, so that a late signal does not call stop() on a destroyed
    // object.
    g_device = nullptr;
    if (!ok) {
        std::cerr << "orvant-simdevice: the line failed\n";
        return 1;
    }
    return 0;
}
