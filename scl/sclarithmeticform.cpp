#include "scl/sclarithmeticform.h"

#include <algorithm>

#include "scl/sclkeyword.h"
#include "scl/scltask.h"
#include "scl/sclvariable.h"

namespace {

// Longer expressions are left to the reader: they are rare in loops, and the bound keeps the
// evaluation stack on the thread's stack.
constexpr size_t formMaxSteps = 64;
constexpr int formMaxHeight = 32;

bool formIsComparison(const sclKeyword* word) {
    return word == &sclWords::equal || word == &sclWords::notEqual || word == &sclWords::greater ||
           word == &sclWords::less || word == &sclWords::greaterOrEqual || word == &sclWords::lessOrEqual;
}

}  // namespace

// Reads the words from the lexer cache, as the reader met them, and follows the reader's
// precedence rules by asking each operator the reader's own question (continuesExpression).
class sclArithmeticForm::builder {
public:
    builder(sclLexerCache& cache, sclArithmeticForm& form, const char* start)
        : m_cache(cache), m_form(form), m_at(start) {}

    // One expression at that precedence and reader depth; false for anything a form does not
    // keep. boolean: whether its value is a comparison's.
    bool expression(int precedence, int32_t depth, bool& boolean) {
        m_form.m_depth = std::max(m_form.m_depth, depth);
        if (!operand()) return false;
        boolean = false;
        for (;;) {
            sclLexerCache::Entry* e = m_cache.findAt(m_at);
            if (!e || (e->kind != sclLexerCache::symbol && e->kind != sclLexerCache::keyword) || !e->word) return false;
            sclKeyword* word = e->word;
            if (!word->continuesExpression(precedence)) {
                m_endEntry = e;
                return true;
            }
            step s{};
            if (word == &sclWords::plus) s.code = op::add;
            else if (word == &sclWords::minus) s.code = op::subtract;
            else if (word == &sclWords::times) s.code = op::multiply;
            else if (formIsComparison(word)) {
                s.code = op::compare;
                s.comparison = static_cast<sclBinaryOperator*>(word)->opcode();
            } else {
                return false;
            }
            m_at = e->next;
            bool rightBoolean = false;
            const size_t before = m_form.m_steps.size();
            if (!expression(static_cast<sclBinaryOperator*>(word)->precedence(), depth + 1, rightBoolean)) return false;
            if (boolean || rightBoolean) return false;
            const step& last = m_form.m_steps.back();
            if (m_form.m_steps.size() == before + 1 && (last.code == op::variable || last.code == op::literal)) {
                // A lone right operand is taken by the operation itself.
                s.right = last.code == op::variable ? operand::variable : operand::literal;
                s.number = last.number;
                s.variable = last.variable;
                m_form.m_steps.pop_back();
                --m_height;
                if (!push(s, 0)) return false;
            } else if (!push(s, -1)) {
                return false;
            }
            boolean = s.code == op::compare;
        }
    }

    sclLexerCache::Entry* endEntry() const noexcept { return m_endEntry; }
    const char* endStart() const noexcept { return m_at; }

private:
    bool operand() {
        sclLexerCache::Entry* e = m_cache.findAt(m_at);
        if (!e) return false;
        step s{};
        if (e->kind == sclLexerCache::identifier) {
            // Only a plain number variable: an array reads subscripts, and a string or a
            // boolean would not add or compare as numbers.
            auto* variable = dynamic_cast<const sclNumericalVariable*>(e->word);
            if (!variable) return false;
            s.code = op::variable;
            s.variable = variable;
        } else if (e->kind == sclLexerCache::number && e->word == &sclWords::decimalLiteral) {
            s.code = op::literal;
            s.number = e->value;
            s.flags = e->flags;
        } else {
            return false;
        }
        m_at = e->next;
        return push(s, 1);
    }

    bool push(const step& s, int heightChange) {
        if (m_form.m_steps.size() >= formMaxSteps) return false;
        m_height += heightChange;
        if (m_height > formMaxHeight) return false;
        m_form.m_steps.push_back(s);
        m_form.m_steps.back().what = actionOf(s.code, s.right);
        return true;
    }

    sclLexerCache& m_cache;
    sclArithmeticForm& m_form;
    const char* m_at;
    int m_height = 0;
    sclLexerCache::Entry* m_endEntry = nullptr;
};

std::unique_ptr<sclArithmeticForm> sclArithmeticForm::build(sclTask& task, sclKeyword* first, const char* start) {
    sclLexerCache& cache = task.lexerCache();
    sclLexerCache::Entry* firstEntry = cache.findAt(start);
    // The first word as the reader had it: the variable or the literal of that place.
    if (!firstEntry || !first || first != firstEntry->word) return nullptr;
    auto form = std::make_unique<sclArithmeticForm>();
    builder reader(cache, *form, start);
    bool boolean = false;
    if (!reader.expression(sclPrecedence::whole, 1, boolean)) return nullptr;
    form->m_first = first;
    form->m_boolean = boolean;
    form->m_end = reader.endEntry()->word;
    form->m_endStart = reader.endStart();
    form->m_endNext = reader.endEntry()->next;
    return form;
}

[[gnu::always_inline]] inline double sclArithmeticForm::compute() const {
    // The latest value is kept apart from those below it, which wait for their operation.
    // The operands keep the reader's order (left, right), so that even a NaN comes out alike.
    double stack[formMaxHeight];
    int n = 0;
    double latest = 0;
    for (const step& s : m_steps) {
        switch (s.what) {
            case action::variable: stack[n++] = latest; latest = s.variable->realValue(); break;
            case action::literal: stack[n++] = latest; latest = s.number; break;
            case action::addStack: latest = stack[--n] + latest; break;
            case action::addLiteral: latest = latest + s.number; break;
            case action::addVariable: latest = latest + s.variable->realValue(); break;
            case action::subtractStack: latest = stack[--n] - latest; break;
            case action::subtractLiteral: latest = latest - s.number; break;
            case action::subtractVariable: latest = latest - s.variable->realValue(); break;
            case action::multiplyStack: latest = stack[--n] * latest; break;
            case action::multiplyLiteral: latest = latest * s.number; break;
            case action::multiplyVariable: latest = latest * s.variable->realValue(); break;
            case action::compareStack: {
                const double left = stack[--n];
                latest = sclCompareNumbers(s.comparison, left, latest);
                break;
            }
            case action::compareLiteral: latest = sclCompareNumbers(s.comparison, latest, s.number); break;
            case action::compareVariable: latest = sclCompareNumbers(s.comparison, latest, s.variable->realValue()); break;
        }
    }
    return latest;
}

double sclArithmeticForm::evaluateNumber(int32_t& flags) const {
    double x = compute();
    if (m_steps.size() == 1) {
        // A lone operand keeps the range bits it has, as the reader copies them.
        const step& s = m_steps.front();
        flags = s.code == op::variable ? s.variable->rangeFlags() : s.flags;
    } else {
        flags = sclClassifyReal(x);
    }
    return x;
}

sclKeyword* sclArithmeticForm::evaluate(sclTask& task, gvalue& value) const {
    if (m_boolean) {
        double truth = compute();
        if (value.kind() == gvalue::kindString) sclSetReal(value, 0);   // drops the text
        value.setBoolean(truth != 0);
    } else {
        int32_t flags = 0;
        double x = evaluateNumber(flags);
        if (value.kind() == gvalue::kindString) sclSetReal(value, 0);
        value.number.real = x;
        value.flags = flags;
    }
    task.wordStart = m_endStart;
    task.cursor = m_endNext;
    return m_end;
}
