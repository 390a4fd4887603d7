// g2serialTransaction: one command of the second driver family carried through its
// exchanges with the device. It builds the command's bytes once from the template's command
// elements, keeps the receive window, takes the reply byte by byte until the template's
// error list or response list matches (the error list first) or the reply time runs out,
// holds the exchange's error codes, writes their text and hands the outcome to a control
// that sent the command itself.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "devices/family2/gmessagematch.h"
#include "devices/family2/g2serialelement.h"
#include "devices/family2/gcommandelement.h"
#include "devices/gsendsequence.h"
#include "foundation/gstr.h"
#include "foundation/gtimeout.h"

class g2serialDevice;
class greceiveState;
class jserialPort;

// What a command's exchange is made of, as the command's COMMAND block and its template
// give it: the element lists, the window size, the times and the preset error codes. The
// command block implements it; the lists and tables outlive every exchange.
class g2commandShape {
public:
    virtual ~g2commandShape() = default;
    virtual const gstr& commandName() const = 0;
    virtual const gcommandElementList& commandElements() const = 0;
    virtual const g2elementList& responseElements() const = 0;
    virtual const g2elementList& errorElements() const = 0;
    // The template's ERROR_CODE values, in the order given.
    virtual const std::vector<std::pair<gstr, g2errorValue>>& presetErrorCodes() const = 0;
    // The command's BUFFER_SIZE when given, else the template's (0: no reply expected).
    virtual int32_t windowSize() const = 0;
    // The command's TIMEOUT when given, else the template's DELAY.
    virtual gtimeout replyTime() const = 0;
    // The template's DELAY: the pause after a command that expects no reply.
    virtual gtimeout templateDelay() const = 0;
    // The command's RETRIES; 0 when not given.
    virtual int32_t retries() const = 0;
    // The elements of the command's DATA block of that name, or null.
    virtual const gcommandElementList* dataBlock(const gstr& name) const = 0;
    // The command's TEMPLATE_PARAM value of that name, or null.
    virtual const gregisterValue* templateValue(const gstr& name) const = 0;
    // The command's own parameters (scope command), for the text of a step's values.
    virtual const gparameterTable& parameters() const = 0;
};

// Where an exchange takes the parameter values its elements name (driver, template or
// command scope). A value it gives stays as it is for as long as the source lives.
class g2parameterSource {
public:
    virtual ~g2parameterSource() = default;
    virtual const gregisterValue* parameterValue(int32_t scope, const gstr& name) const = 0;
};

class g2serialTransaction {
public:
    enum : int32_t { receiving = 0, timedOut = 4, valid = 7, errorReply = 8 };

    // Builds the command's bytes with the parameter values of that time. The values are
    // the station's as loaded: they stay as they are for the transaction's life, and what
    // the reply lists read of them is read here, once.
    g2serialTransaction(const g2commandShape& shape, const g2parameterSource& values, g2serialDevice* device);
    ~g2serialTransaction();
    g2serialTransaction(const g2serialTransaction&) = delete;
    g2serialTransaction& operator=(const g2serialTransaction&) = delete;

    // Before every reception: an empty window, both matches from the start, the error
    // codes back to the template's presets.
    void reset();
    // Takes the reply from the port until a list matches or the reply time ends: timedOut,
    // valid or errorReply.
    int32_t receive(jserialPort& port);
    // One received byte: receiving, valid or errorReply.
    int32_t feed(unsigned char byte);
    // Bytes received together: what feeding them one at a time would give, stopping at
    // the byte that ends the reply; taken says how many of them it took (the rest are not
    // the reply's, and stay on the line for the purge).
    int32_t feed(const unsigned char* bytes, int32_t count, int32_t& taken);

    bool expectsReply() const { return m_bufferSize > 0; }
    g2serialDevice* device() const { return m_device; }
    const gsendSequence& sendSequence() const { return m_sequence; }
    const std::vector<gsendRow>& rows() const { return m_rows; }
    const char* window() const { return m_window.data(); }
    int32_t received() const { return m_used; }
    // After valid or errorReply: the list that matched and where its elements ended.
    const g2matchState* completed() const { return m_completed; }
    const g2elementList* completedElements() const { return m_completedElements; }
    const g2errorValueTable& errorCodes() const { return m_errorCodes; }

    // " (name = value, ...)" over the error codes in ascending order of name; nothing when
    // there are none.
    void appendParameterText(gstr& out) const;
    // Hands the outcome to a control's receive state: its result, the named pieces of a
    // valid reply, the error codes of an error reply (copies the state owns) and the one
    // the driver's policy tests.
    void deliverTo(greceiveState& state, int32_t result, const gstr& policyCode) const;

private:
    class buildContext;
    // A list matched: what it ended as.
    int32_t finishError();
    int32_t finishValid();
    class matchContext;

    const g2commandShape& m_shape;
    const g2parameterSource& m_values;
    g2serialDevice* m_device;
    std::vector<gsendRow> m_rows;
    gsendSequence m_sequence;
    int32_t m_bufferSize = 0;
    std::vector<char> m_window;
    int32_t m_used = 0;
    std::unique_ptr<gmessageMatch> m_responseMatch;
    std::unique_ptr<gmessageMatch> m_errorMatch;
    std::unique_ptr<matchContext> m_context;
    const g2matchState* m_completed = nullptr;
    const g2elementList* m_completedElements = nullptr;
    g2errorValueTable m_errorCodes;
};
