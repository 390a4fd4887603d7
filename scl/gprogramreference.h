// gprogramReference: a program together with the named values handed to it when it is
// started; every SCL task is built from one.
#pragma once

#include <vector>

#include "foundation/gprogramargument.h"
#include "foundation/gstr.h"
#include "foundation/gvalue.h"

class gcodeTable;

class gprogramReference {
public:
    explicit gprogramReference(gcodeTable* program = nullptr) noexcept : m_program(program) {}

    gcodeTable* program() const noexcept { return m_program; }
    void setProgram(gcodeTable* program) noexcept { m_program = program; }

    // Appends an argument (the value is moved in); arguments keep their order.
    void addArgument(const char* name, gvalue&& value) {
        m_arguments.push_back(gprogramArgument{gstr(name), std::move(value)});
    }
    const std::vector<gprogramArgument>& arguments() const noexcept { return m_arguments; }

private:
    gcodeTable* m_program;
    std::vector<gprogramArgument> m_arguments;
};
