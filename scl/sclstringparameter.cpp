/*
 * Reads the PATTERN and VARIABLE lines of a parameter definition and, when a text is received,
 * takes what the compiled pattern finds at the reading position into the named string variable.
 */
#include "scl/sclstringparameter.h"

#include "devices/family2/gpatternfield.h"
#include "foundation/gprogramargument.h"
#include "scl/scltask.h"
#include "scl/sclvariable.h"
#include "station/gkeywordids.h"

int sclStringParameterDefinition::parseKeyword(int id, const gstr& value) {
    switch (id) {
        case keywordPattern: return greadPatternItem(m_pattern, value);
        case keywordVariable:
            if (m_variable.length() > 0) return givenTwice;
            if (identifierKind(value) != sclVariable::kindString) return badValue;
            m_variable.assignFrom(value);
            return accepted;
        default: return gstationObject::parseKeyword(id, value);
    }
}

// Whether PATTERN was given is told by the pattern being compiled; without it the answer is 0 and
// the base class is not asked.
int sclStringParameterDefinition::validate() { return m_pattern.isCompiled() ? gstationObject::validate() : 0; }

int sclStringParameterDefinition::match(sclTask& task, const char* data, int32_t length, int32_t& position,
                                        int32_t& count) const {
    if (position < 0 || position > length) return 0;
    const gregex* list[1] = {&m_pattern};
    gpatternSearch found;
    // Mode 2: the pattern's last repeated item takes all it can, as a field without a
    // suffix does.
    constexpr int longest = 2;
    if (!found.search(list, 1, data + position, length - position, 1, longest)) return 0;
    const char* start = found.position(0);
    const char* end = found.position(1);
    // The match ends at a pointer into data, so the difference is counted from the start of the
    // bytes: two digits found from position 3 move it to 5.
    position = static_cast<int32_t>(end - data);
    if (m_variable.length() > 0) {
        task.setStringVariable(m_variable, gstr(start, static_cast<int32_t>(end - start)));
        ++count;
    }
    return 1;
}
