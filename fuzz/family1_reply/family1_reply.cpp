// First-family reply matching against a small driver: a station with one port on a
// pseudo-terminal, a driver of two commands, an unsolicited message and an error pattern,
// and registers fed by the answers. The first input byte picks what the port waits for
// (either command's answer, or an unsolicited message); the rest is what the device sends.
// The port judges the bytes as it does on a real line, and a good answer or message is
// delivered to its registers on the work queue. A judged answer is one of the receive
// results, and a valid one is part of what was sent. The device says nothing after the
// input: once the port has read it all, its wait for more ends at once, as it would when
// the reply time ran out, so an input costs what the port does with it, not a time-out.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "devices/gcommandlist.h"
#include "devices/gcommandstep.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "foundation/gworkqueue.h"
#include "fuzz/fuzzsupport.h"
#include "fuzz/stationsupport.h"
#include "platform/testfolders.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"

namespace {

// Reply times long enough for a slow build to read every byte of an input in time; the
// wait after the last byte is cut short (endOfInput).
const char* const station = R"(MASK valueMask
PATTERN "T=#+"
TIMEOUT 2
BUFFER_SIZE 32
END
MASK nameMask
PREFIX "<"
PATTERN "N=~+"
SUFFIX ">"
ERROR_PATTERN "NAK#"
TIMEOUT 2
BUFFER_SIZE 64
END
MASK alarmMask
PATTERN "ALARM #+"
SUFFIX "\r"
TIMEOUT 2
BUFFER_SIZE 32
END
DRIVER PUMP
SUFFIX "\r"
ERROR_PATTERN "E#\r"
DELAY 0
COMMAND readTemperature, "T?\r", temperature
COMMAND readName, "N?\r", name
RESPONSE temperature, valueMask
RESPONSE name, nameMask
MESSAGE alarm, alarmMask, ack
REPLY ack, "ACK\r"
END
PORT LINE1
DEVICE_PATH "@PATH@"
SETTINGS 9600, 8, NONE, 1
LINE_TERM CR
DELAY 0
POLLING_SEQUENCE
POLL PUMP, readTemperature
POLL PUMP, readName
END
DEVICE PUMP
TOLERANCE 1
END
END
ANALOG_REG temperature
LEVEL ALARM
MAXIMUM 30
SOURCE ANALOG
RESPONSE LINE1, PUMP, temperature
KEY "="
TYPE DECIMAL
END
END
STRING_REG stationName
LEVEL NONE
SOURCE LITERAL
RESPONSE LINE1, PUMP, name
KEY "N="
END
END
DIGITAL_REG zone
LEVEL ALARM
ALARM_VALUES 7
SOURCE STRINGS
RESPONSE LINE1, PUMP, alarm
OFFSET 6
TRIGGER 5, "5"
TRIGGER 7, "7"
END
END
)";

// How long one look for the device's bytes on the line may wait.
constexpr int handOverPollMs = 10;

int master = -1;
int slave = -1;
jserialPort* port = nullptr;
gportTransactionStep* steps[2] = {};

// Throws away what the port has not read of the previous input, without the purge's
// wait for a reply to come.
void discardUnread() {
    char buffer[512];
    while (port->handle().readAvailable(buffer, sizeof buffer) > 0) {
    }
}

// The device sends nothing more: the port's next wait for a byte, once it has read what
// is on the line, ends at once instead of at the reply's deadline. It is the wake-up
// that a stopping port gives a read; the port is not stopping, so the read's end counts
// as the deadline's.
void endOfInput() { port->handle().abortReceive(); }

// Throws away what the station wrote to the device (message acknowledgements).
void discardSent() {
    char buffer[512];
    while (::read(master, buffer, sizeof buffer) > 0) {
    }
}

// Sends the bytes from the device and waits until the line holds all of them, so that
// the port sees the whole reply at once, as from a fast device.
void sendFromDevice(const uint8_t* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(master, data + done, size - done);
        FUZZ_CHECK(n > 0);
        done += static_cast<size_t>(n);
    }
    // The pseudo-terminal hands the bytes over on a kernel thread of its own: the wait is
    // for the line to turn readable (a sleep would cost far more than the hand-over on a
    // busy machine), then for the rest, which usually comes with the first.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        int waiting = 0;
        FUZZ_CHECK(ioctl(slave, FIONREAD, &waiting) == 0);
        if (static_cast<size_t>(waiting) >= size || std::chrono::steady_clock::now() > limit) break;
        pollfd readable{slave, POLLIN, 0};
        if (waiting > 0 || ::poll(&readable, 1, handOverPollMs) > 0) std::this_thread::yield();
    }
}

// The items this input posted have run once one posted after them has: the queue runs
// them in posting order. What they post in turn runs before the next input's wait ends.
void waitForDeliveries() {
    struct marker : grequest {
        void execute() override {}
    };
    gworkQueue::instance().post(new marker, gworkQueue::posting::waitUntilRun);
}

bool contains(const uint8_t* data, size_t size, const uint8_t* part, size_t length) {
    if (length == 0) return true;
    for (size_t i = 0; i + length <= size; ++i)
        if (std::equal(part, part + length, data + i)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static platform::TestHome home("orvant-fuzz-family1");
    char name[128] = {};
    FUZZ_CHECK(openpty(&master, &slave, name, nullptr, nullptr) == 0);
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    fuzz::installStationKinds();

    std::string text = station;
    text.replace(text.find("@PATH@"), 6, name);
    const std::string path = home.at("family1.stn");
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    gfileName file;
    file.path.assign(path.c_str());
    int32_t line = 0;
    const int result = loadStationFile(file, &line);
    if (result != gloadOk) std::fprintf(stderr, "the fuzz station does not load: result %d, line %d\n", result, line);
    FUZZ_CHECK(result == gloadOk);
    port = static_cast<jserialPort*>(gobjectKind::port().table.find(gstr("LINE1")));
    FUZZ_CHECK(port != nullptr && port->pollingSequence() != nullptr);
    gportTransactionStep* step = port->pollingSequence()->first;
    for (auto& s : steps) {
        FUZZ_CHECK(step != nullptr);
        s = step;
        step = step->next;
    }
    FUZZ_CHECK(port->open(1, 0) == 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The line holds a few kilobytes; a longer reply says nothing new.
    if (size < 2 || size > 2048) return 0;
    const uint8_t which = data[0] % 3;
    ++data;
    --size;
    discardUnread();
    discardSent();
    sendFromDevice(data, size);
    endOfInput();
    if (which < 2) {
        auto& step = static_cast<gdriverCommandStep&>(*steps[which]);
        step.onReceive();
        const int32_t result = step.result.load();
        FUZZ_CHECK(result == gportTransactionStep::resultTimedOut || result == gportTransactionStep::resultTolerated ||
                   result == gportTransactionStep::resultValid || result == gportTransactionStep::resultError);
        if (result == gportTransactionStep::resultValid || result == gportTransactionStep::resultError) {
            FUZZ_CHECK(step.replyBuffer != nullptr);
            FUZZ_CHECK(contains(data, size, step.replyBuffer->data(), static_cast<size_t>(step.replyBuffer->used())));
        }
        step.complete();
    } else {
        port->receiveMessage();
        FUZZ_CHECK(port->status() == jserialPort::statusIdle);
    }
    waitForDeliveries();
    return 0;
}
