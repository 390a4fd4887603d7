// CUplinkAddressEdit: the field of an uplink port's SABus address, shown in hexadecimal or
// in decimal as the user last chose (kept per user). Typing lets only the digits of the
// base through; the address lies between 32 and 126.
#pragma once

#include <QLineEdit>
#include <cstdint>

class QKeyEvent;

class CUplinkAddressEdit : public QLineEdit {
public:
    static constexpr uint32_t lowest = 32;
    static constexpr uint32_t highest = 126;
    // The per-user value that keeps the base.
    static constexpr const char* hexValue = "UplinkAddressHex";

    explicit CUplinkAddressEdit(QWidget* parent = nullptr);
    ~CUplinkAddressEdit() override;

    // 1 with the value when the text is a whole number in the current base, else 0.
    int getValue(uint32_t& value) const;
    // The value, 0 for a text that is no number.
    uint32_t value() const;
    // Shows the value as "%02X" or "%u".
    void setValue(uint32_t value);
    bool isHex() const { return m_hex; }
    // Switches the base; a valid text shows the same value in the new base.
    void setHex(bool hex);
    // The value plus delta, within lowest and highest (lowest for a text that is no number).
    void step(int delta);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_hex;
};
