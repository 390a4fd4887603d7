/*
 * Keeps the byte array of QMainWindow's saveState as it is, and asks for its stored size before
 * reading it back.
 */
#include "app/controls/gbarstate.h"

#include <QByteArray>
#include <QMainWindow>

#include "foundation/gregistrykey.h"

namespace {

const char stateValue[] = "State";

}  // namespace

void grestoreBarState(QMainWindow& window, const char* key) {
    const gregistryKey bars(key, gregistryKey::currentUser);
    const int size = bars.binarySize(stateValue);
    if (size <= 0) return;
    QByteArray state(size, '\0');
    // A read that doesn't deliver the announced size is dropped, and the window keeps its layout.
    if (bars.readBinary(stateValue, state.data(), size) == size) window.restoreState(state);
}

void gsaveBarState(const QMainWindow& window, const char* key) {
    const QByteArray state = window.saveState();
    gregistryKey(key, gregistryKey::currentUser).writeBinary(stateValue, state.constData(), static_cast<int>(state.size()));
}
