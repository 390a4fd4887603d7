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

}  // namespace

void gregister::setUserName(const gstr& text) {
    if (setText(userName, text)) userNameChanged = 1;
}

void gregister::setOnLogString(const gstr& text) {
    if (setText(userOnLogText, text)) onLogTextChanged = 1;
}

void gregister::setOffLogString(const gstr& text) {
    if (setText(userOffLogText, text)) offLogTextChanged = 1;
}

void gregister::unlock() {
    int nameChanged = userNameChanged;
    if (nameChanged) {
        if (userName.isNull()) {
            deleteRegisterTitle(name.c_str());
        } else {
            writeRegisterTitle(userName, name.c_str());
        }
        sendToClients(messageTitle, 0);
    }
    if (onLogTextChanged) {
        if (userOnLogText.isNull()) {
            deleteOnLogString(name.c_str());
        } else {
            writeOnLogString(userOnLogText, name.c_str());
        }
        onLogTextChanged = 0;
    }
    if (offLogTextChanged) {
        if (userOffLogText.isNull()) {
            deleteOffLogString(name.c_str());
        } else {
            writeOffLogString(userOffLogText, name.c_str());
        }
        offLogTextChanged = 0;
    }
    userNameChanged = 0;
    gregisterSupplement* s = getSupplement();
    if (userDataChanged && s) {
        userDataChanged = 0;
        s->updateChangedUserData();  // releases the mutex
    } else {
        userDataChanged = 0;
        mutex.release();
    }
    if (nameChanged) refreshNames();
}

void gregister::storeUserName(const gstr& text) {
    gmutexLock hold(mutex, gtimeout::infinite);
    if (userName.isNull()) {
        if (text.isNull() || sameText(text, displayName())) return;
        userName.assignFrom(text);
    } else {
        if (sameText(text, userName)) return;
        if (text.isNull() || sameText(text, displayName())) {
            gstr none;
            userName.take(none);
        } else {
            userName.assignFrom(text);
        }
    }
    if (persistent == 1) {
        if (userName.isNull()) {
            deleteRegisterTitle(name.c_str());
        } else {
            writeRegisterTitle(userName, name.c_str());
        }
    }
    sendToClients(messageTitle, 0);
}

void gregister::revertUserName() {
    gmutexLock hold(mutex, gtimeout::infinite);
    if (userName.isNull()) return;
    gstr none;
    userName.take(none);
    if (persistent == 1) deleteRegisterTitle(name.c_str());
    sendToClients(messageTitle, 0);
}

void gregister::storeOnLogText(const gstr& text) {
    gmutexLock hold(mutex, gtimeout::infinite);
    if (sameText(userOnLogText, text)) return;
    if (text.isNull()) {
        gstr none;
        userOnLogText.take(none);
    } else {
        userOnLogText.assignFrom(text);
    }
    if (persistentLogTexts == 1) {
        if (userOnLogText.isNull()) {
            deleteOnLogString(name.c_str());
        } else {
            writeOnLogString(userOnLogText, name.c_str());
        }
    }
}

void gregister::storeOffLogText(const gstr& text) {
    gmutexLock hold(mutex, gtimeout::infinite);
    if (sameText(userOffLogText, text)) return;
    if (text.isNull()) {
        gstr none;
        userOffLogText.take(none);
    } else {
        userOffLogText.assignFrom(text);
    }
    if (persistentLogTexts == 1) {
        if (userOffLogText.isNull()) {
            deleteOffLogString(name.c_str());
        } else {
            writeOffLogString(userOffLogText, name.c_str());
        }
    }
}

void gregister::revertOnLogText() {
    gmutexLock hold(mutex, gtimeout::infinite);
    if (userOnLogText.isNull()) return;
    gstr none;
    userOnLogText.take(none);
    if (persistentLogTexts == 1) deleteOnLogString(name.c_str());
}

void gregister::revertOffLogText() {
    gmutexLock hold(mutex, gtimeout::infinite);
    if (userOffLogText.isNull()) return;
    gstr none;
    userOffLogText.take(none);
    if (persistentLogTexts == 1) deleteOffLogString(name.c_str());
}
