/*
 * Keeps an on/off state for each set of parameter values of a device's command, and passes replies
 * on to whatever reads them. g2bindCommandRecord comes first: through build it supplies the
 * definition and the tree the other methods rely on. Before that, definition throws, isActive
 * answers false, and setEnabled and deliver return without effect.
 */
#include "devices/family2/g2commandrecord.h"

#include <stdexcept>
#include <vector>

#include "devices/family2/g2command.h"
#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/jserialport.h"

// The flag travels with the value, so an instance cloned from a disabled one starts disabled.
std::unique_ptr<g2driverParameterValueTree> g2commandInstance::clone() const {
    auto copy = std::make_unique<g2commandInstance>();
    copy->value.assign(value);
    copy->enabled = enabled;
    return copy;
}

void g2deviceCommand::build(g2serialDevice& owner, g2command& definition) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_device = &owner;
    m_command = &definition;
    // The prototype starts enabled. Building again replaces the tree and drops earlier switches.
    m_tree = g2driverParameterValueTree::build(definition.parameters.firstVisible(),
                                               std::make_unique<g2commandInstance>());
}

const g2commandShape& g2deviceCommand::definition() const {
    if (m_command == nullptr) throw std::logic_error("a command record was used before its device bound");
    return m_command->shape;
}

bool g2deviceCommand::isActive(const jhashParameterValues& values) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_tree || m_command == nullptr) return false;
    // The cast holds because the tree grows from a g2commandInstance, whose clone makes the same
    // type.
    const auto* instance =
        static_cast<const g2commandInstance*>(m_tree->findLeaf(values, m_command->parameters.firstVisible()));
    return instance != nullptr && instance->enabled;
}

void g2deviceCommand::setEnabled(jhashParameterValues& values, bool enable) {
    // Remembers the parameter values of each instance that changed (an instance a walk
    // reaches through a template lacks that parameter: it stands for every value).
    struct enabler : g2driverParameterVisitor {
        void atLeaf(g2driverParameterValueTree& leaf, jhashParameterValues& reached) override {
            auto& instance = static_cast<g2commandInstance&>(leaf);
            // With Ch = 2 already off, switching everything off passes over that leaf and reports
            // only the others.
            if (instance.enabled == enable) return;
            instance.enabled = enable;
            changed.push_back(std::make_unique<jhashParameterValues>(reached));
        }
        bool enable = true;
        std::vector<std::unique_ptr<jhashParameterValues>> changed;
    } visitor;
    visitor.enable = enable;
    {
        // Released before g2commandSwitched runs: the mutex is not recursive, so a call back into
        // isActive under it would deadlock.
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_tree || m_command == nullptr) return;
        m_tree->visit(values, m_command->parameters.firstVisible(), visitor);
    }
    // The values read from an instance's replies are masked while it is off.
    if (m_device != nullptr)
        for (const auto& instance : visitor.changed) g2commandSwitched(*m_device, *m_command, *instance, enable);
    if (enable && m_device != nullptr && m_device->port != nullptr) m_device->port->wake(1);
}

void g2deviceCommand::deliver(const jhashParameterValues& values, const g2serialTransaction* reply) {
    if (m_device == nullptr || m_command == nullptr) return;
    const g2matchState* matched = reply != nullptr ? reply->completed() : nullptr;
    // Without a completed match the window and positions are null, but the reply itself is still
    // handed on.
    g2deliverReply(*m_device, *m_command, values, matched != nullptr ? reply->window() : nullptr,
                   matched != nullptr ? &matched->positions : nullptr, reply);
}

int g2bindCommandRecord(g2serialDevice& device, g2driverBlock& command) {
    int32_t notCounted = 0;
    // A list step may have named this record already; looking it up by name makes both share it.
    auto* record = static_cast<g2deviceCommand*>(device.commandRecords.crossReference(command.name, notCounted));
    record->build(device, static_cast<g2command&>(command));
    return 1;
}
