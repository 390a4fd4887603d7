// g2command: a COMMAND block of a G2DRIVER, one concrete exchange. It names its template,
// gives values to the template's parameters, may override the template's reply window and
// time-out, sets its own retry count, declares its own parameters and holds the DATA
// blocks that fill the template's DATA placeholders.
#pragma once

#include <cstdint>

#include "devices/family2/g2crtemplate.h"
#include "devices/family2/g2serialtransaction.h"
#include "devices/family2/gcommandelement.h"
#include "foundation/gstr.h"
#include "foundation/gtimeout.h"
#include "foundation/jhashtable.h"
#include "station/gparametertable.h"
#include "station/gregistervalue.h"

class g2command;
class g2serialDevice;

// A DATA block of a command: command elements only, no DATA placeholders of its own.
class g2dataBlock : public jhashDatabaseNode, public gstationObject {
public:
    int parseKeyword(int id, const gstr& value) override;
    void end() override { defined = 1; }
    int validate() override { return elements.empty() ? 0 : 1; }

    g2command* command = nullptr;
    gcommandElementList elements;
};

class g2dataBlockTable : public jhashDatabaseTable {
public:
    g2dataBlockTable() : jhashDatabaseTable(5) {}
    jhashDatabaseNode* createNode() override { return new g2dataBlock; }
    g2dataBlock* find(const gstr& name) const { return static_cast<g2dataBlock*>(jhashDatabaseTable::find(name)); }
};

class g2command : public g2driverBlock {
public:
    g2command();
    ~g2command() override;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    int32_t bufferSize() const override;
    gtimeout replyTime() const override;

    // What an exchange of this command uses: the command's BUFFER_SIZE, else the
    // template's (0: no reply is expected); the command's TIMEOUT, else the template's
    // DELAY; the command's RETRIES, else the device's.
    int32_t windowSize() const;
    gtimeout replyDeadline() const;
    int32_t retryCount(int32_t deviceRetries) const { return retries > 0 ? retries : deviceRetries; }
    // The elements of the DATA block of that name, or null.
    const gcommandElementList* dataBlock(const gstr& name) const;

    // What an exchange of this command is made of (valid once the driver has loaded).
    class exchangeShape : public g2commandShape {
    public:
        explicit exchangeShape(const g2command& owner) : m_owner(owner) {}
        const gstr& commandName() const override { return m_owner.name; }
        const gcommandElementList& commandElements() const override;
        const g2elementList& responseElements() const override;
        const g2elementList& errorElements() const override;
        const std::vector<std::pair<gstr, g2errorValue>>& presetErrorCodes() const override;
        int32_t windowSize() const override { return m_owner.windowSize(); }
        gtimeout replyTime() const override { return m_owner.replyDeadline(); }
        gtimeout templateDelay() const override;
        int32_t retries() const override { return m_owner.retries; }
        const gcommandElementList* dataBlock(const gstr& name) const override { return m_owner.dataBlock(name); }
        const gregisterValue* templateValue(const gstr& name) const override;
        const gparameterTable& parameters() const override { return m_owner.parameters; }

    private:
        const g2command& m_owner;
    };

    gparameterTable parameters{5};
    exchangeShape shape{*this};
    g2crTemplate* crTemplate = nullptr;
    bool templateGiven = false;
    gtimeout timeout = gtimeout::infinite;  // infinite: the template's applies
    int32_t window = 0;                     // 0: the template's
    int32_t retries = 0;                    // 0: the device's
    jhashParameterTable templateValues{5};  // TEMPLATE_PARAM lines
    g2dataBlockTable dataBlocks;

    // Lets a driver make COMMAND blocks. Part of the second family's installation.
    static void installKind();

private:
    int nameTemplate(const gstr& value);
    int readTimeout(const gstr& value);
    int openDataBlock(const gstr& value);
};
