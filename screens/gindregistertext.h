// Indicators that show a register's value as text: the register text base (prefix,
// suffix, margins, the OFF, ON and BLINK styles, MASKED and ERROR texts, and the layout of
// lead, raised and suffix texts), DIGITAL_IND, STRING_IND and ANALOG_IND.
#pragma once

#include <memory>

#include "screens/gindfont.h"
#include "screens/gindobject.h"
#include "screens/gindprimitive.h"
#include "screens/gindregister.h"

class ganalogSupplement;
class gdigitalSupplement;
class gregisterSupplement;
class gstringSupplement;

class gindRegisterText : public gindIndicator {
public:
    using gindIndicator::gindIndicator;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    int isActive() override;
    void draw(gdc& dc) override;
    int isTransmitted() override;
    gregister* getContextRegister(uint32_t& bits) override;
    void acknowledge() override;
    int hasAlarm() override;
    int hasUnacknowledgedAlarm() override;
    void registerDataChanged() override;

    // The class's supplement of the register, or null for another class.
    virtual void setRegister(gregister& reg) = 0;
    virtual gregisterSupplement* getSupplement() = 0;
    // Appends the value's text; the raised text is drawn raised after the lead text.
    virtual void formatValue(gstr& lead, gstr& raised, gstr& suffix) = 0;
    virtual void adjustValueStyle(gindFont&, int32_t&) {}

    // Whether the register is masked or its value invalid: no value is shown then.
    bool valueHidden() const;
    void computeLayout();
    // The register text state of the stream, and its reading.
    void transmitTextState(gstream& stream);
    void receiveTextState(gstream& stream);
    // Reads the register's name and binds it; a register without the class's supplement
    // is the stream's protocol error.
    void receiveRegister(gstream& stream);

    enum styleIndex : int { offStyle = 0, onStyle = 1, blinkStyle = 2, styleCount = 3 };

    gregister* reg = nullptr;
    gstr prefix;
    gstr suffix;
    gstr prefixTemplate;
    gstr suffixTemplate;
    int32_t leftMargin = -1;
    int32_t rightMargin = -1;
    grect leftRect;
    grect textRect;
    grect rightRect;
    std::unique_ptr<gindTextInfo> maskedState;
    std::unique_ptr<gindTextInfo> errorState;
    std::unique_ptr<gindFont> styles[styleCount];

protected:
    int parseRegister(const gstr& value);

private:
    void drawThreeParts(gdc& dc, const gindFont& chosen, const gstr& lead, const gstr& raised, const gstr& suffixText);
    std::mutex m_textLock;  // prefix and suffix are rebuilt by the renaming thread
};

class gindDigital : public gindRegisterText {
public:
    using gindRegisterText::gindRegisterText;
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;
    void setRegister(gregister& reg) override;
    gregisterSupplement* getSupplement() override;
    void formatValue(gstr& lead, gstr& raised, gstr& suffix) override;

    gdigitalSupplement* digital = nullptr;
    int32_t base = 0;
    int32_t width = 0;
    int32_t useValueNames = -1;
};

class gindString : public gindRegisterText {
public:
    using gindRegisterText::gindRegisterText;
    int parseKeyword(int id, const gstr& value) override;
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;
    void setRegister(gregister& reg) override;
    gregisterSupplement* getSupplement() override;
    void formatValue(gstr& lead, gstr& raised, gstr& suffix) override;

    gstringSupplement* text = nullptr;
};

class gindAnalog : public gindRegisterText {
public:
    enum : int32_t { lastElement = gelementChoice::last, minimum = gelementChoice::minimum, maximum = gelementChoice::maximum };

    using gindRegisterText::gindRegisterText;
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;
    void setRegister(gregister& reg) override;
    gregisterSupplement* getSupplement() override;
    void formatValue(gstr& lead, gstr& raised, gstr& suffix) override;
    void adjustValueStyle(gindFont& style, int32_t& raise) override;

    ganalogSupplement* analog = nullptr;
    int32_t choice = lastElement;
    double factor = 1.0;
    double offset = 0.0;
    int32_t precision = -1;
    int32_t plusSign = -1;
    std::unique_ptr<gindTextFormat> exponent;

private:
    bool m_factorGiven = false;
    bool m_offsetGiven = false;
};
