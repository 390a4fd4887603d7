// The operator's own name and log texts of a register: changed in an edit (held under the
// register mutex until unlock) or at once by program statements, kept in the registry and
// announced to remote computers.
#include "registers/gregister.h"
#include "registers/gregisterdata.h"
#include "registers/gregistersupplement.h"

namespace {

bool sameText(const gstr& a, const gstr& b) { return !a.isNull() && !b.isNull() && a.compare(b) == 0; }

// The edit rule: an absent text clears, a different text replaces; 1 when it changed.
int setText(gstr& field, const gstr& text) {
    if (text.isNull()) {
        if (field.isNull()) return 0;
        gstr none;
        field.take(none);
        return 1;
    }
    if (sameText(field, text)) return 0;
    field.assignFrom(text);
    return 1;
}

// A log text changed at once (text) or taken back to the station file's (null), under the
// register's lock; its store write, when the register keeps its log texts, is made once the
// lock is free.
void changeKeptLogText(gmutex& lock, gstr& field, const gstr* text, bool kept, const char* registerName,
                       void (*write)(const gstr& text, const char* registerName),
                       void (*remove)(const char* registerName)) {
    {
        gmutexLock hold(lock, gtimeout::infinite);
        if (text ? sameText(field, *text) : field.isNull()) return;
        if (text) {
            setText(field, *text);
        } else {
            gstr none;
            field.take(none);
        }
        if (kept) gqueueRegisterText(field, registerName, write, remove);
    }
    gflushRegisterWrites();
}

}  // namespace

void gregister::setUserName(const gstr& text) {
    if (setText(m_userName, text)) m_userNameChanged = true;
}

void gregister::setOnLogString(const gstr& text) {
    if (setText(m_userOnLogText, text)) m_onLogTextChanged = true;
}

void gregister::setOffLogString(const gstr& text) {
    if (setText(m_userOffLogText, text)) m_offLogTextChanged = true;
}

void gregister::unlock() {
    // The edited texts are queued for the store here, under the lock, and written once it
    // is released.
    const bool nameChanged = m_userNameChanged;
    const std::string registerName(name.c_str());
    if (nameChanged) {
        gqueueRegisterText(m_userName, registerName, writeRegisterTitle, deleteRegisterTitle);
        sendToClients(messageTitle, 0);
    }
    if (m_onLogTextChanged) {
        gqueueRegisterText(m_userOnLogText, registerName, writeOnLogString, deleteOnLogString);
        m_onLogTextChanged = false;
    }
    if (m_offLogTextChanged) {
        gqueueRegisterText(m_userOffLogText, registerName, writeOffLogString, deleteOffLogString);
        m_offLogTextChanged = false;
    }
    m_userNameChanged = false;
    gregisterSupplement* s = getSupplement();
    if (m_userDataChanged && s) {
        m_userDataChanged = false;
        s->updateChangedUserData();  // releases the m_mutex
    } else {
        m_userDataChanged = false;
        m_mutex.release();
    }
    gflushRegisterWrites();
    if (nameChanged) refreshNames();
}

// The store*/revert* changes below queue their store writes under the lock and make them
// once it is free, as an edit's unlock does: the executor, which takes the lock for every
// value, never waits for the disk.
void gregister::storeUserName(const gstr& text) {
    {
        gmutexLock hold(m_mutex, gtimeout::infinite);
        if (m_userName.isNull()) {
            if (text.isNull() || sameText(text, displayName())) return;
            m_userName.assignFrom(text);
        } else {
            if (sameText(text, m_userName)) return;
            if (text.isNull() || sameText(text, displayName())) {
                gstr none;
                m_userName.take(none);
            } else {
                m_userName.assignFrom(text);
            }
        }
        if (isPersistent()) gqueueRegisterText(m_userName, name.c_str(), writeRegisterTitle, deleteRegisterTitle);
        sendToClients(messageTitle, 0);
    }
    gflushRegisterWrites();
}

void gregister::revertUserName() {
    {
        gmutexLock hold(m_mutex, gtimeout::infinite);
        if (m_userName.isNull()) return;
        gstr none;
        m_userName.take(none);
        if (isPersistent()) gqueueRegisterText(m_userName, name.c_str(), writeRegisterTitle, deleteRegisterTitle);
        sendToClients(messageTitle, 0);
    }
    gflushRegisterWrites();
}

void gregister::storeOnLogText(const gstr& text) {
    changeKeptLogText(m_mutex, m_userOnLogText, &text, keepsLogTexts(), name.c_str(), writeOnLogString, deleteOnLogString);
}

void gregister::storeOffLogText(const gstr& text) {
    changeKeptLogText(m_mutex, m_userOffLogText, &text, keepsLogTexts(), name.c_str(), writeOffLogString, deleteOffLogString);
}

void gregister::revertOnLogText() {
    changeKeptLogText(m_mutex, m_userOnLogText, nullptr, keepsLogTexts(), name.c_str(), writeOnLogString, deleteOnLogString);
}

void gregister::revertOffLogText() {
    changeKeptLogText(m_mutex, m_userOffLogText, nullptr, keepsLogTexts(), name.c_str(), writeOffLogString, deleteOffLogString);
}
