/*
 * Turns a PROGRAM line and its ARGUMENT lines into a reference that a task can run. Parsing only
 * ties the block to a program object by name, which may still be undefined at that point. Whether
 * it can run is decided later, each time a reference is made, and the arguments are copied into
 * that reference then.
 */
#include "programs/gprogramblock.h"

#include "programs/gprogramobject.h"
#include "station/gargumentlines.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"

int gbindProgramName(const gstr& value, gdatabaseObject*& program) {
    gstr name;
    const char* after = nullptr;
    // Both tests are needed: the value must yield a token, and an empty token is no name to look
    // up.
    if (name.readToken(value.c_str(), &after, 0) != 1 || name.length() == 0) return gstationObject::badValue;
    program = gobjectKind::program().table.crossReference(name, gundefinedObjects);
    return gstationObject::accepted;
}

int gprogramBlock::parseKeyword(int id, const gstr& value) {
    switch (id) {
        case keywordProgram:
            if (program) return givenTwice;
            return gbindProgramName(value, program);
        case keywordArgument: return greadArgumentLine(arguments, value);
        default: return gstationObject::parseKeyword(id, value);
    }
}

bool gprogramBlock::makeReference(gprogramReference& out) const {
    return gmakeProgramReference(program, &arguments, out);
}

namespace {

// Tries text, then boolean, then real, and the first that answers decides the type of the copy. If
// none answers, the target stays as constructed.
void copyValue(const gvalue& from, gvalue& to) {
    gstr text;
    double x = 0;
    int b = 0;
    if (from.getString(text)) to.setString(std::move(text));
    else if (from.getBoolean(b)) to.setBoolean(b);
    else if (from.getReal(x)) to.setReal(x);
}

}  // namespace

bool gmakeProgramReference(gdatabaseObject* program, const std::vector<gprogramArgument>* arguments,
                           gprogramReference& out) {
    gcodeTable* body = gprogramBody(program);
    // The body test comes first because gprogramBody gives null for a null program, so
    // program->defined is read only on a real object.
    if (!body || !program->defined) return false;
    out.setProgram(body);
    if (arguments) gaddProgramArguments(*arguments, out);
    return true;
}

void gaddProgramArguments(const std::vector<gprogramArgument>& arguments, gprogramReference& out) {
    for (const gprogramArgument& argument : arguments) {
        gvalue value;
        copyValue(argument.value, value);
        out.addArgument(argument.name.c_str(), std::move(value));
    }
}
