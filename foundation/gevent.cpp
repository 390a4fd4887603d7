/*
 * Forwards signalling and waiting to an owned platform event, which init creates or replaces.
 */
#include "foundation/gevent.h"

gevent::gevent(int initiallyReset, int autoReset) { init(initiallyReset, autoReset); }

gevent::~gevent() = default;

void gevent::init(int initiallyReset, int autoReset) {
    // Both flags are inverted: init(0, 1) passes (false, true), an auto-reset event that starts
    // signalled.
    m_handle = std::make_unique<platform::Event>(autoReset == 0, initiallyReset == 0);
}

void gevent::set() { m_handle->set(); }

void gevent::reset() { m_handle->reset(); }

void gevent::pulse() { m_handle->pulse(); }

int gevent::wait(gtimeout timeout) {
    // Any status except timedOut returns 1.
    return m_handle->wait(timeout.milliseconds()) == platform::WaitStatus::timedOut ? 0 : 1;
}
