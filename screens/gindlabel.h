// LABEL: a text that names a register. "%" in its text stands for the register's shown
// name; the register refreshes its labels whenever that name may have changed.
#pragma once

#include <mutex>

#include "registers/gregisterhooks.h"
#include "screens/gindfont.h"
#include "screens/gindobject.h"

class gindLabel : public gindObject, public gregisterTextIndicator {
public:
    using gindObject::gindObject;
    ~gindLabel() override;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    int isActive() override;
    void draw(gdc& dc) override;
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;
    int isTransmitted() override;
    gregister* getContextRegister(uint32_t& bits) override;

    // The register's call, on the head of its labels: each label puts the shown name in
    // and marks its area dirty when the name appears in it.
    void refreshText() override;
    gstr text() const;

    gindFont font;
    gregister* reg = nullptr;
    gstr textTemplate;
    gindLabel* nextLabel = nullptr;
    gstr prefix;
    gstr suffix;

private:
    void joinLabels(gregister& r);
    mutable std::mutex m_textLock;  // the text is rebuilt by the renaming thread
    gstr m_text;
};
