// g2deviceCommand: a device's instance of one command of its driver: the command's
// definition, the tree of the parameter values the command runs with (each leaf an
// instance of the command with its enable state) and the lock that guards the tree. The
// steps of the device's lists and the controls run the command through it, and it hands
// each exchange's outcome to the device's objects that read the command's replies.
#pragma once

#include <memory>
#include <mutex>

#include "devices/family2/g2serialcommand.h"
#include "devices/family2/gparametervalues.h"
#include "foundation/grequest.h"
#include "foundation/jhashtable.h"

class g2command;
class g2driverBlock;
class g2serialDevice;

// An instance of a command for one set of parameter values.
class g2commandInstance : public g2driverParameterValueTree {
public:
    std::unique_ptr<g2driverParameterValueTree> clone() const override;

    bool enabled = true;
};

class g2deviceCommand : public jhashDatabaseNode, public g2commandRecord {
public:
    // At the device's bind: the record belongs to the device and runs the command.
    void build(g2serialDevice& owner, g2command& definition);

    g2serialDevice* device() const override { return m_device; }
    const g2commandShape& definition() const override;
    bool isActive(const jhashParameterValues& values) override;
    void deliver(const jhashParameterValues& values, const g2serialTransaction* reply) override;

    // Enables or disables every instance that agrees with the values: a parameter they do
    // not name reaches every instance met so far and the template of those met later.
    // On the executor; enabling wakes the device's port.
    void setEnabled(jhashParameterValues& values, bool enable);

    g2command* command() const { return m_command; }
    // A step of a list names the record before the device binds; the record learns its
    // device then.
    void setDevice(g2serialDevice& owner) { m_device = &owner; }

private:
    g2serialDevice* m_device = nullptr;
    g2command* m_command = nullptr;
    std::mutex m_lock;
    std::unique_ptr<g2driverParameterValueTree> m_tree;
};

// ENABLECMD / DISABLECMD of a second-family command for a set of parameter values,
// applied on the executor.
class grequestSetG2CommandEnabled : public grequest {
public:
    grequestSetG2CommandEnabled(g2deviceCommand& record, std::unique_ptr<jhashParameterValues> values, bool enable)
        : record(record), values(std::move(values)), enable(enable) {}
    void execute() override { record.setEnabled(*values, enable); }

    g2deviceCommand& record;
    std::unique_ptr<jhashParameterValues> values;
    bool enable;
};

class g2commandRecordTable : public jhashDatabaseTable {
public:
    g2commandRecordTable() : jhashDatabaseTable(20) {}
    jhashDatabaseNode* createNode() override { return new g2deviceCommand; }
    g2deviceCommand* find(const gstr& name) const {
        return static_cast<g2deviceCommand*>(jhashDatabaseTable::find(name));
    }
};

// Gives the device a record of the driver's command (its bind hook).
int g2bindCommandRecord(g2serialDevice& device, g2driverBlock& command);
