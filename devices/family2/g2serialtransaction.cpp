#include "devices/family2/g2serialtransaction.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "devices/gporttransaction.h"
#include "devices/jserialport.h"
#include "resources/stringids.h"

// What the command elements read while the bytes are built.
class g2serialTransaction::buildContext : public g2buildContext {
public:
    explicit buildContext(const g2serialTransaction& owner) : m_owner(owner) {}
    const gregisterValue* parameterValue(int32_t scope, const gstr& name) const override {
        return m_owner.m_values.parameterValue(scope, name);
    }
    const gcommandElementList* dataBlock(const gstr& name) const override { return m_owner.m_shape.dataBlock(name); }

private:
    const g2serialTransaction& m_owner;
};

// What the reply elements read while a reply is matched. An element asks for its
// parameter at every start it is tried from, many times a reply; the values are the
// station's, read at load, and stay as they are for the exchange's life, so each is looked
// up by name once and then found by the element's own name object (its address is fixed
// from load on).
class g2serialTransaction::matchContext : public g2matchContext {
public:
    explicit matchContext(const g2serialTransaction& owner) : m_owner(owner) {}
    const gregisterValue* parameterValue(int32_t scope, const gstr& name) const override {
        for (const lookup& known : m_lookups)
            if (known.name == &name && known.scope == scope) return known.value;
        const gregisterValue* value = m_owner.m_values.parameterValue(scope, name);
        if (m_lookups.size() < mostLookups) m_lookups.push_back({&name, scope, value});
        return value;
    }
private:
    // More than any template's elements name; past it, look-ups go by name each time.
    static constexpr size_t mostLookups = 16;
    struct lookup {
        const gstr* name;
        int32_t scope;
        const gregisterValue* value;
    };
    const g2serialTransaction& m_owner;
    mutable std::vector<lookup> m_lookups;
};

g2serialTransaction::g2serialTransaction(const g2commandShape& shape, const g2parameterSource& values,
                                         g2serialDevice* device)
    : m_shape(shape), m_values(values), m_device(device), m_context(std::make_unique<matchContext>(*this)) {
    m_context->device = device;
    m_bufferSize = std::max<int32_t>(shape.windowSize(), 0);
    if (m_bufferSize > 0) {
        m_window.assign(static_cast<size_t>(m_bufferSize), '\0');
        m_responseMatch = std::make_unique<gmessageMatch>(shape.responseElements());
        m_errorMatch = std::make_unique<gmessageMatch>(shape.errorElements());
    }
    buildContext context(*this);
    context.device = device;
    gbuildElements(context, shape.commandElements(), m_rows);
    for (const gsendRow& row : m_rows) m_sequence.build(row);
    m_context->rows = &m_rows;
    m_context->window = m_window.data();
    // What both lists read of the rows and parameters stays as it is from one reception to
    // the next: it is read once, here, rather than between a reply and the next request.
    if (m_responseMatch) m_responseMatch->prepare(*m_context);
    if (m_errorMatch) m_errorMatch->prepare(*m_context);
    reset();
}

g2serialTransaction::~g2serialTransaction() = default;

void g2serialTransaction::reset() {
    m_used = 0;
    m_completed = nullptr;
    m_completedElements = nullptr;
    if (m_responseMatch) m_responseMatch->resetSameContext();
    if (m_errorMatch) m_errorMatch->resetSameContext();
    m_errorCodes.clear();
    for (const auto& [name, value] : m_shape.presetErrorCodes()) {
        g2errorValue& entry = m_errorCodes.entry(name);
        entry.kind = value.kind;
        entry.number = value.number;
        entry.text.assignFrom(value.text);
    }
}

int32_t g2serialTransaction::feed(unsigned char byte) {
    if (m_bufferSize <= 0) return receiving;
    if (m_used < m_bufferSize) {
        m_window[static_cast<size_t>(m_used++)] = static_cast<char>(byte);
    } else {
        // A full window keeps the newest bytes: a reply that began in the lost byte is
        // looked for again from the window's start.
        std::memmove(m_window.data(), m_window.data() + 1, static_cast<size_t>(m_bufferSize) - 1);
        m_window[static_cast<size_t>(m_bufferSize) - 1] = static_cast<char>(byte);
        m_responseMatch->dropFirstByte();
        m_errorMatch->dropFirstByte();
    }
    if (m_errorMatch->match(*m_context, m_used)) return finishError();
    if (m_responseMatch->match(*m_context, m_used)) return finishValid();
    return receiving;
}

int32_t g2serialTransaction::feed(const unsigned char* bytes, int32_t count, int32_t& taken) {
    taken = 0;
    if (count <= 0) return receiving;
    // A full window drops a byte for each new one: those go one at a time.
    const int32_t from = m_used;
    const int32_t to = from + std::min(count, m_bufferSize - from);
    if (to <= from) {
        taken = 1;
        return feed(bytes[0]);
    }
    std::memcpy(m_window.data() + from, bytes, static_cast<size_t>(to - from));
    // At each byte the error list is asked first, so it wins a tie. The response list is
    // asked through all the bytes first only to learn where the reception would end: an
    // error list that cannot match by then is not matched at all, as a reply that ends
    // needs none of its work.
    const int32_t responseAt = m_responseMatch->matchThrough(*m_context, from, to);
    const int32_t errorTo = responseAt != 0 ? responseAt : to;
    int32_t errorAt = 0;
    if (responseAt == 0 || m_errorMatch->mayMatchBy(*m_context, errorTo))
        errorAt = m_errorMatch->matchThrough(*m_context, from, errorTo);
    if (errorAt != 0) {
        m_used = errorAt;
        taken = errorAt - from;
        return finishError();
    }
    if (responseAt != 0) {
        m_used = responseAt;
        taken = responseAt - from;
        return finishValid();
    }
    m_used = to;
    taken = to - from;
    return receiving;
}

int32_t g2serialTransaction::finishError() {
    m_completed = &m_errorMatch->best();
    m_completedElements = &m_shape.errorElements();
    // The codes the completed error match read replace the presets of the same name.
    for (const auto& [name, value] : m_errorMatch->best().errors.entries()) {
        g2errorValue& entry = m_errorCodes.entry(name);
        entry.kind = value.kind;
        entry.number = value.number;
        entry.text.assignFrom(value.text);
    }
    return errorReply;
}

int32_t g2serialTransaction::finishValid() {
    m_completed = &m_responseMatch->best();
    m_completedElements = &m_shape.responseElements();
    return valid;
}

int32_t g2serialTransaction::receive(jserialPort& port) {
    port.setReceiveDeadline(m_shape.replyTime());
    for (;;) {
        // What came in together is matched together; the bytes after the reply's end stay
        // with the port.
        const std::span<const unsigned char> bytes = port.receiveWithDeadline();
        if (bytes.empty()) return timedOut;
        int32_t taken = 0;
        const int32_t outcome = feed(bytes.data(), static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX)), taken);
        port.takeReceived(static_cast<size_t>(taken));
        if (outcome != receiving) return outcome;
    }
}

void g2serialTransaction::appendParameterText(gstr& out) const {
    const auto& entries = m_errorCodes.entries();
    if (entries.empty()) return;
    std::vector<const std::pair<gstr, g2errorValue>*> sorted;
    for (const auto& entry : entries) sorted.push_back(&entry);
    // Byte-wise over signed characters, the shorter name first when one begins the other.
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        const int32_t n = std::min(a->first.length(), b->first.length());
        for (int32_t i = 0; i < n; ++i) {
            const auto x = static_cast<signed char>(a->first[i]), y = static_cast<signed char>(b->first[i]);
            if (x != y) return x < y;
        }
        return a->first.length() < b->first.length();
    });
    out.append(" (");
    bool first = true;
    for (const auto* entry : sorted) {
        if (!first) out.append(", ");
        first = false;
        out.append(entry->first);
        out.append(" = ");
        if (entry->second.kind == g2errorCode::kindText) {
            gstr mark;
            mark.loadString(stringParameterTextOpen);
            out.append(mark);
            out.appendEscaped(entry->second.text, 0);
            mark.loadString(stringParameterTextClose);
            out.append(mark);
        } else {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%u", entry->second.number);
            out.append(digits);
        }
    }
    out.append(")");
}

void g2serialTransaction::deliverTo(greceiveState& state, int32_t result, const gstr& policyCode) const {
    state.state.store(result);
    if (result == valid && m_completed != nullptr && m_completedElements != nullptr) {
        const g2replyPositions& m = m_completed->positions;
        int32_t from = m.positions[0];
        for (size_t i = 0; i < m_completedElements->size(); ++i) {
            const int32_t end = m.positions[i + 1];
            if (!g2replyPositions::isOffset(end)) continue;
            const gstr& dataName = (*m_completedElements)[i]->getDataName();
            if (!dataName.isNull() && dataName.length() > 0) {
                auto* entry = new greceiveEntry;
                entry->name.assignFrom(dataName);
                entry->present = 1;
                entry->kind = g2errorCode::kindText;
                entry->text.assign(m_window.data() + from, end - from);
                state.addReply(entry, 1);
                if (state.replyEntry == nullptr) state.replyEntry = entry;
            }
            from = end;
        }
        return;
    }
    if (result != errorReply) return;
    // The state keeps copies: the control reads them after the step may be gone.
    for (const auto& [name, value] : m_errorCodes.entries()) {
        auto* entry = new greceiveEntry;
        entry->name.assignFrom(name);
        entry->present = 1;
        entry->kind = value.kind;
        entry->number = value.number;
        entry->text.assignFrom(value.text);
        state.addError(entry, 1);
        if (!policyCode.isNull() && name.compareNoCase(policyCode) == 0) state.errorEntry = entry;
    }
}
