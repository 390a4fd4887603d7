#include "scl/sclstatementform.h"

#include "scl/sclarithmeticform.h"
#include "scl/sclerror.h"
#include "scl/sclkeyword.h"
#include "scl/scltask.h"
#include "scl/sclvariable.h"

namespace {

// A longer sum is left to the reader: it is rare, and the bound keeps a kept form small.
constexpr size_t stringFormMaxPieces = 16;

// The lexer cache's entry of a word already read at that place that is a keyword or a
// symbol, or null.
sclLexerCache::Entry* formSymbolAt(sclLexerCache& cache, const char* place) {
    sclLexerCache::Entry* e = cache.findAt(place);
    if (!e || (e->kind != sclLexerCache::symbol && e->kind != sclLexerCache::keyword) || !e->word) return nullptr;
    return e;
}

// The word at place of an assignment read there ("name = ..."), and where its value begins;
// null when the words there are none.
sclKeyword* formAssignedWord(sclLexerCache& cache, const char* place, const char*& valueStart) {
    sclLexerCache::Entry* name = cache.findAt(place);
    if (!name || name->kind != sclLexerCache::identifier) return nullptr;
    sclLexerCache::Entry* equal = formSymbolAt(cache, name->next);
    if (!equal || equal->word != &sclWords::equal) return nullptr;
    valueStart = equal->next;
    return name->word;
}

}  // namespace

void sclStatementForm::endHere(const sclTask& task, int endState) {
    m_endState = endState;
    m_endStart = task.wordStart;
    m_endNext = task.cursor;
}

// --- number assignment

std::unique_ptr<sclStatementForm> sclStatementForm::buildNumberAssignment(sclTask& task, const char* place) {
    sclLexerCache& cache = task.lexerCache();
    const char* valueStart = nullptr;
    auto* variable = dynamic_cast<sclNumericalVariable*>(formAssignedWord(cache, place, valueStart));
    if (!variable) return nullptr;
    sclLexerCache::Entry* start = cache.findAt(valueStart);
    if (!start || !start->form || start->form->boolean() || start->form->first() != start->word) return nullptr;
    const sclArithmeticForm* value = start->form;
    const int endState = value->end()->statementEndState();
    if (!endState) return nullptr;
    std::unique_ptr<sclStatementForm> form(new sclStatementForm(kind::numberAssignment));
    form->m_number = variable;
    form->m_value = value;
    form->m_end = value->end();
    form->m_endState = endState;
    form->m_endStart = value->endStart();
    form->m_endNext = value->endNext();
    return form;
}

// --- string assignment

std::unique_ptr<sclStatementForm> sclStatementForm::buildStringAssignment(sclTask& task, const char* place) {
    sclLexerCache& cache = task.lexerCache();
    const char* at = nullptr;
    auto* variable = dynamic_cast<sclStringVariable*>(formAssignedWord(cache, place, at));
    if (!variable) return nullptr;
    std::unique_ptr<sclStatementForm> form(new sclStatementForm(kind::stringAssignment));
    form->m_text = variable;
    const char* operatorPlace = nullptr;
    for (;;) {
        if (form->m_pieces.size() >= stringFormMaxPieces) return nullptr;
        sclLexerCache::Entry* e = cache.findAt(at);
        if (!e) return nullptr;
        piece p;
        p.operatorPlace = operatorPlace;
        if (e->kind == sclLexerCache::identifier) {
            p.variable = dynamic_cast<const sclStringVariable*>(e->word);
            if (!p.variable) return nullptr;
            // The variable assigned may only be the first operand: later ones would read
            // what the kept statement has already changed.
            if (p.variable == variable) {
                if (!form->m_pieces.empty()) return nullptr;
                form->m_textFirst = true;
            }
            at = e->next;
        } else if (e->word == &sclWords::stringLiteral && e->kind == sclLexerCache::symbol) {
            const char* text = e->next;
            const char* close = text;
            while (*close && *close != '"' && *close != '\n') ++close;
            if (*close != '"') return nullptr;
            p.bytes = text;
            p.length = static_cast<int32_t>(close - text);
            at = close + 1;
            while (*at == ' ' || *at == '\t') ++at;
        } else {
            return nullptr;
        }
        form->m_pieces.push_back(p);
        sclLexerCache::Entry* next = formSymbolAt(cache, at);
        if (!next) return nullptr;
        if (next->word == &sclWords::plus) {
            operatorPlace = at;
            at = next->next;
            continue;
        }
        const int endState = next->word->statementEndState();
        if (!endState) return nullptr;
        form->m_end = next->word;
        form->m_endState = endState;
        form->m_endStart = at;
        form->m_endNext = next->next;
        return form;
    }
}

int sclStatementForm::runStringAssignment(sclTask& task) const {
    // The reader's nesting bound holds for the kept sum as for its words.
    if (m_kind != kind::stringAssignment || task.nesting() + 1 >= sclTask::maxNesting) return 0;
    // The sums the reader would form, left to right: the first too long is its error, and
    // the variable is then left as it was. The result is null only when every operand is.
    int64_t length = 0;
    bool null = true;
    for (const piece& p : m_pieces) {
        const gstr* value = p.variable ? &p.variable->text() : nullptr;
        const int64_t n = value ? value->length() : p.length;
        if (p.operatorPlace && length + n > sclMaxStringLength) throw sclError(p.operatorPlace, sclErrorOverflow);
        length += n;
        null = null && value && value->isNull();
    }
    gstr& target = m_text->textForUpdate();
    if (null) {
        gstr none;
        target.take(none);
    } else {
        auto first = m_pieces.begin();
        if (!m_textFirst) {
            if (first->variable) target.assign(first->variable->text().data(), first->variable->text().length());
            else target.assign(first->bytes, first->length);
        } else if (target.isNull()) {
            target.assign("", 0);
        }
        for (auto p = first + 1; p != m_pieces.end(); ++p) {
            if (p->variable) target.append(p->variable->text());
            else target.append(p->bytes, p->length);
        }
    }
    leaveAtEnd(task);
    return m_endState;
}

// --- line targets

std::unique_ptr<sclStatementForm> sclStatementForm::buildLineTarget(sclTask& task, const char* start, const char* line,
                                                                    int listed) {
    // Only a lone literal: the end word must follow it at once.
    sclLexerCache::Entry* literal = task.lexerCache().findAt(start);
    if (!literal || literal->kind != sclLexerCache::number || literal->next != task.wordStart) return nullptr;
    sclLexerCache::Entry* end = formSymbolAt(task.lexerCache(), task.wordStart);
    if (!end) return nullptr;
    std::unique_ptr<sclStatementForm> form(new sclStatementForm(kind::lineTarget));
    form->m_line = line;
    form->m_listed = listed;
    form->m_end = end->word;
    form->endHere(task, end->word->statementEndState());
    return form;
}

const char* sclStatementForm::runLineTarget(sclTask& task, int listed) const {
    // The literal is read at the reader's nesting, which must leave room for it.
    if (m_kind != kind::lineTarget || listed != m_listed || task.nesting() + 1 >= sclTask::maxNesting) return nullptr;
    leaveAtEnd(task);
    return m_line;
}

// --- NEXT

std::unique_ptr<sclStatementForm> sclStatementForm::buildNext(sclTask& task, sclNumericalVariable* loopVariable,
                                                              int endState) {
    sclLexerCache::Entry* end = formSymbolAt(task.lexerCache(), task.wordStart);
    if (!end) return nullptr;
    std::unique_ptr<sclStatementForm> form(new sclStatementForm(kind::next));
    form->m_number = loopVariable;
    form->m_end = end->word;
    form->endHere(task, endState);
    return form;
}
