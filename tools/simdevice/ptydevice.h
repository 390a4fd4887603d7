// A simulated device on its own thread behind a pseudo-terminal: the code under test
// opens path() as its serial line, and the device answers from the master side.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "tools/simdevice/device.h"

namespace simdevice {

class PtyDevice {
public:
    PtyDevice() = default;
    ~PtyDevice() { stop(); }
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    // Opens a pseudo-terminal in raw mode and starts the device on it; false with a
    // message (a script error names its line) when either fails. Start once.
    bool start(const Script& script, std::string* error = nullptr);
    bool start(std::string_view scriptText, std::string* error = nullptr);
    // Called on the device's thread for each event; set before start().
    void setObserver(std::function<void(const Event&)> observer) { m_observer = std::move(observer); }
    // Stops the device and closes the pseudo-terminal; the port's path goes away.
    void stop();

    // The slave's path, e.g. /dev/pts/4: the port name to open.
    const std::string& path() const { return m_path; }
    // The device, for its record and send(); valid after a successful start().
    Device& device() { return *m_device; }

private:
    std::function<void(const Event&)> m_observer;
    std::unique_ptr<Device> m_device;
    std::thread m_thread;
    int m_master = -1;
    std::string m_path;
};

}  // namespace simdevice
