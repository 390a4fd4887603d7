#include "tools/simdevice/ptydevice.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simdevice {

bool PtyDevice::start(std::string_view scriptText, std::string* error) {
    auto script = Script::parse(scriptText, error);
    return script && start(*script, error);
}

bool PtyDevice::start(const Script& script, std::string* error) {
    if (m_device) {
        if (error) *error = "the device is already started";
        return false;
    }
    // Raw from the start: a slave left in cooked mode would echo the device's own
    // messages back to it before the port sets the line up.
    termios tio{};
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, &tio, nullptr) != 0) {
        if (error) *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[256] = {};
    if (ttyname_r(slave, name, sizeof name) != 0) {
        if (error) *error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        ::close(master);
        ::close(slave);
        return false;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    // Only the port keeps the slave open, so that closing the port drops the line (and
    // what was in flight) as unplugging a cable would.
    ::close(slave);
    m_master = master;
    m_path = name;
    m_device = std::make_unique<Device>(script);
    m_device->setObserver(m_observer);
    m_thread = std::thread([this] { m_device->run(m_master); });
    return true;
}

void PtyDevice::stop() {
    if (m_device) m_device->stop();
    if (m_thread.joinable()) m_thread.join();
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
}

}  // namespace simdevice
