// g2driver: a G2DRIVER block, one protocol of the second driver family. It keeps what
// every device that runs the protocol shares: the driver parameters, named error codes
// with the policy that decides what an error reply leads to, the templates, commands,
// data objects and programs, its own initialisation lists, and the defaults DELAY and
// RETRIES. The devices make their own instances of the commands and objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/gcommandlist.h"
#include "foundation/gregex.h"
#include "foundation/gstr.h"
#include "foundation/gtimeout.h"
#include "foundation/jhashtable.h"
#include "station/gdatabaseobject.h"
#include "station/gparametertable.h"

class g2driver;

// A nested definition of a driver: a command or reply template (CR_TEMPLATE), a command
// (COMMAND), a data object (OBJECT) or a driver program (PROGRAM). Each kind comes with its
// own block class, installed with ginstallDriverBlockFactory; a driver refuses the lines
// of a kind that has none.
class g2driverBlock : public gdatabaseObject {
public:
    gobjectKind* getKind() const override { return nullptr; }

    // What a device keeps the largest of when it binds: BUFFER_SIZE (-1 not given) and
    // the time allowed for a reply, a command's TIMEOUT or a template's DELAY (infinite
    // when not given).
    virtual int32_t bufferSize() const { return -1; }
    virtual gtimeout replyTime() const { return gtimeout::infinite; }
    // At the driver's END: an object definition resolves the references of its source.
    virtual void resolve() {}
    // Adds the objects of the driver whose changes this block's value follows (a data
    // object whose source follows other objects); nothing for the other blocks.
    virtual void followedObjects(std::vector<const g2driverBlock*>& out) const { (void)out; }

    g2driver* owner = nullptr;
    int32_t valueKind = 0;  // an object's value type, 1 to 4 as register values
};

enum class g2driverBlockKind { commandTemplate = 0, command = 1, object = 2, program = 3 };
using g2driverBlockFactory = g2driverBlock* (*)();
void ginstallDriverBlockFactory(g2driverBlockKind kind, g2driverBlockFactory make);

// A driver's table of one kind of block. Names met before their definition are
// placeholders made by the kind's block class.
class g2driverBlockTable : public jhashDatabaseTable {
public:
    g2driverBlockTable(uint32_t bucketCount, g2driverBlockKind kind) : jhashDatabaseTable(bucketCount), kind(kind) {}
    jhashDatabaseNode* createNode() override;
    bool canCreate() const;
    g2driverBlock* find(const gstr& name) const { return static_cast<g2driverBlock*>(jhashDatabaseTable::find(name)); }

    const g2driverBlockKind kind;
};

// An ERROR_CODE of a driver: the name under which an error reply stores its code.
class g2errorCode : public jhashDatabaseNode {
public:
    enum : int32_t { kindUnknown = 0, kindNumber = 1, kindText = 2 };
    int32_t kind = kindUnknown;
};

class g2errorCodeTable : public jhashDatabaseTable {
public:
    g2errorCodeTable() : jhashDatabaseTable(5) {}
    jhashDatabaseNode* createNode() override { return new g2errorCode; }
    g2errorCode* find(const gstr& name) const { return static_cast<g2errorCode*>(jhashDatabaseTable::find(name)); }
};

// An error code's value as one exchange received it.
struct g2errorValue {
    int32_t kind = g2errorCode::kindUnknown;  // number or text
    uint32_t number = 0;
    gstr text;
};

// The error codes an exchange received, by name.
class g2errorValues {
public:
    virtual ~g2errorValues() = default;
    virtual const g2errorValue* findErrorValue(const gstr& name) const = 0;
};

enum class g2errorAction { ignore, reinitialise, retry };

// One of the IGNORE, REINIT and RETRY lists of an ERROR_HANDLING block.
class g2errorList {
public:
    enum class mode { unset, none, all, values };  // all: DEFAULT

    // DEFAULT, NONE or VALUES with numbers (a numerical code) or one pattern (a text code).
    int parse(const gstr& value, const g2errorCode* code);
    // The list names the value (a VALUES list only).
    bool contains(const g2errorValue& value) const;

    mode listMode = mode::unset;
    std::vector<uint32_t> numbers;
    gregex pattern;
};

// The ERROR_HANDLING block: which error code is tested and what its values lead to.
class gportPolicy : public gstationObject {
public:
    explicit gportPolicy(g2driver& owner) : driver(owner) {}

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    // Names the tested error code (the ERROR_HANDLING value): 0 or 3.
    int nameErrorCode(const gstr& value);
    // No block given: every error reply is ignored.
    void setDefaults();
    // What the errorCount-th consecutive error reply of a command leads to.
    g2errorAction classify(int32_t errorCount, const g2errorValues& values) const;

    g2driver& driver;
    g2errorCode* errorCode = nullptr;
    g2errorList ignore, reinit, retry;
    gtimeout retryDelay = gtimeout::infinite;  // infinite: not given
    int32_t retryCount = 0;                    // 0: not given
};

class g2driver : public gdatabaseObject {
public:
    g2driver();
    ~g2driver() override;

    gobjectKind* getKind() const override;
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    // Refuses a driver whose objects follow each other round a cycle: on a device, a
    // change would come back to the object it started from while that object's source
    // still holds its lock.
    int validate() override;

    // The block of that name, made as a placeholder when absent (a template or command
    // found so belongs to this driver); null when its kind cannot be made.
    g2driverBlock* findTemplate(const gstr& name);
    g2driverBlock* findCommand(const gstr& name);
    g2driverBlock* findObject(const gstr& name);
    g2driverBlock* findProgram(const gstr& name);

    // Lets the G2DRIVER kind make drivers. Part of gdevicesInstallKinds.
    static void installKind();

    gparameterTable parameters{5};
    gtimeout delay = gtimeout::infinite;  // infinite until given
    int32_t retries = 0;                  // 0 until given
    g2errorCodeTable errorCodes;
    gportPolicy policy{*this};
    g2driverBlockTable templates{10, g2driverBlockKind::commandTemplate};
    g2driverBlockTable commands{20, g2driverBlockKind::command};
    g2driverBlockTable objects{50, g2driverBlockKind::object};
    gcommandList firstTimeInit{gcommandList::driverList, nullptr, this};
    gcommandList reinitInit{gcommandList::driverList, nullptr, this};
    gcommandList commonInit{gcommandList::driverList, nullptr, this};
    g2driverBlockTable programs{10, g2driverBlockKind::program};

private:
    int defineErrorCode(const gstr& value);
    int openPolicy(const gstr& value);
    int openInitList(const gstr& value);
    int defineBlock(g2driverBlockTable& table, const gstr& value);
    g2driverBlock* findBlock(g2driverBlockTable& table, const gstr& name, bool owned);
};

// INIT_SEQUENCE FIRST TIME, REINIT or COMMON: opens that one of the three lists (as the
// object's child) unless it has entries already; accepted, badValue or givenTwice.
int gopenInitList(const gstr& value, gcommandList& firstTime, gcommandList& reinit, gcommandList& common,
                  gstationObject*& child);

// Reads "name, NUMERICAL VALUE" or "name, STRING VALUE" (the whole value): 1 with the
// name and the code kind, else 0.
int gparseErrorCodeLine(const gstr& value, gstr& name, int32_t& kind);
