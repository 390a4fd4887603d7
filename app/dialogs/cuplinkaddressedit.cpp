/*
 * Edits a number as text in base 16 or 10; m_hex decides which keys pass, how the text is parsed
 * and how a value is shown. The base is read from the per-user settings on construction and
 * written back on destruction.
 */
#include "app/dialogs/cuplinkaddressedit.h"

#include <QApplication>
#include <QKeyEvent>
#include <cstdio>

#include "app/controls/ceditfilter.h"
#include "foundation/gregistrykey.h"

namespace {

gregistryKey profile() { return gregistryKey("Settings", gregistryKey::currentUser); }

constexpr std::string_view hexLetters = "abcdefABCDEF";

}  // namespace

CUplinkAddressEdit::CUplinkAddressEdit(QWidget* parent)
    : QLineEdit(parent), m_hex(profile().readInt(hexValue, 1) != 0) {}

CUplinkAddressEdit::~CUplinkAddressEdit() { profile().writeInt(hexValue, m_hex ? 1 : 0); }

// Leaves value untouched when it returns 0; the address range is not checked here.
int CUplinkAddressEdit::getValue(uint32_t& value) const {
    const QString t = text();
    if (t.isEmpty()) return 0;
    bool ok = false;
    const uint32_t parsed = t.toUInt(&ok, m_hex ? 16 : 10);
    if (!ok) return 0;
    value = parsed;
    return 1;
}

uint32_t CUplinkAddressEdit::value() const {
    uint32_t v = 0;
    return getValue(v) ? v : 0;
}

void CUplinkAddressEdit::setValue(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, m_hex ? "%02X" : "%u", static_cast<unsigned>(value));
    setText(QString::fromLatin1(buffer));
}

void CUplinkAddressEdit::setHex(bool hex) {
    // Parsed before the base changes: "20" in hexadecimal is 32 and then shows as "32" in decimal.
    uint32_t v = 0;
    const int valid = getValue(v);
    m_hex = hex;
    if (valid) setValue(v);
}

void CUplinkAddressEdit::step(int delta) {
    uint32_t v = 0;
    // The 64-bit sum keeps a negative delta from wrapping round: 32 with -1 gives 31, which is
    // raised to 32.
    int64_t next = getValue(v) ? static_cast<int64_t>(v) + delta : lowest;
    if (next < lowest) next = lowest;
    if (next > highest) next = highest;
    setValue(static_cast<uint32_t>(next));
}

void CUplinkAddressEdit::keyPressEvent(QKeyEvent* event) {
    if (!gui::keyPassesFilter(*event, m_hex ? hexLetters : std::string_view())) {
        QApplication::beep();
        // An accepted event does not go on to the parent widget.
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
