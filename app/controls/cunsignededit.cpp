/*
 * Both readers parse the text with readUnsigned and differ in what they do with its stopping
 * point: for "12a" getValue refuses, while getValueOrZero gives 12.
 */
#include "app/controls/cunsignededit.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace {

// strtoul's reading, held to 32 bits: a number too large (or negative, which strtoul
// wraps) becomes the largest unsigned 32-bit value.
uint32_t readUnsigned(const QByteArray& text, const char** end) {
    char* stop = nullptr;
    // strtoul sets errno on overflow but doesn't clear it on success, so an older ERANGE would be
    // taken for this number's.
    errno = 0;
    const unsigned long n = std::strtoul(text.constData(), &stop, 10);
    *end = stop;
    if (errno == ERANGE || n > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(n);
}

}  // namespace

CUnsignedEdit::CUnsignedEdit(QWidget* parent) : gui::CFilteredEdit({}, parent) {}

int CUnsignedEdit::getValue(uint32_t& value) const {
    const QByteArray text = this->text().toLatin1();
    if (text.isEmpty()) return 0;
    const char* end = nullptr;
    const uint32_t n = readUnsigned(text, &end);
    // Text without a number, such as a lone blank, stops at its start and is refused here too;
    // value then stays untouched.
    if (*end != '\0') return 0;
    value = n;
    return 1;
}

uint32_t CUnsignedEdit::getValueOrZero() const {
    const QByteArray text = this->text().toLatin1();
    if (text.isEmpty()) return 0;
    const char* end = nullptr;
    return readUnsigned(text, &end);
}

void CUnsignedEdit::setValue(uint32_t value) { setText(QString::number(value)); }
