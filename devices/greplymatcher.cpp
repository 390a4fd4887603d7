#include "devices/greplymatcher.h"

#include <algorithm>
#include <utility>

namespace {

bool isPresent(const gregex* e) { return e != nullptr && e->isCompiled(); }

// Repeat counts up to this are followed exactly; larger ones are widened (fewer required
// repetitions, no upper limit), which only lets the automaton follow more starts.
constexpr int32_t exactRepeats = 4;
// An automaton larger than this is built again with every count widened to "once or
// more"; when even that is too large, the matcher searches the whole window.
constexpr size_t stateLimit = 8192;

}  // namespace

void greplyMatcher::setList(const gregex* const* list, int32_t count) {
    m_list.assign(list, list + (count > 0 && list != nullptr ? count : 0));
    m_work = 0;
    m_nothingToMatch = false;
    m_usable = build(exactRepeats) || build(1);
    if (!m_usable) m_states.clear();
    reset();
}

void greplyMatcher::reset() {
    m_live = 0;
    m_fed = 0;
    m_blind = false;
}

int32_t greplyMatcher::add(const state& s) {
    m_states.push_back(s);
    if (m_states.size() > stateLimit) m_overflow = true;
    return static_cast<int32_t>(m_states.size() - 1);
}

bool greplyMatcher::build(int32_t widen) {
    m_states.clear();
    m_overflow = false;
    const auto count = static_cast<int32_t>(m_list.size());
    int32_t first = 0;
    while (first < count && !isPresent(m_list[static_cast<size_t>(first)])) ++first;
    if (first == count) {
        // A list of absent entries matches at once, as the search does.
        m_nothingToMatch = true;
        return true;
    }
    int32_t last = first;
    while (last < count && isPresent(m_list[static_cast<size_t>(last)])) ++last;

    state accept;
    accept.kind = stateKind::accept;
    int32_t next = add(accept);
    for (int32_t k = last - 1; k >= first && !m_overflow; --k) next = buildAtom(*m_list[static_cast<size_t>(k)], next, widen);
    if (m_overflow) return false;
    m_entry = next;
    m_marks.assign(m_states.size(), 0);
    m_generation = 0;
    m_initial.clear();
    ++m_generation;
    close(m_entry, m_initial);
    m_initialCompletes = m_marks[0] == m_generation;  // the accept state is state 0
    return true;
}

int32_t greplyMatcher::buildChain(const gregexNode* node, int32_t next, int32_t widen) {
    std::vector<const gregexNode*> chain;
    for (; node != nullptr; node = node->m_next) chain.push_back(node);
    for (auto it = chain.rbegin(); it != chain.rend() && !m_overflow; ++it) next = buildRepeated(**it, next, widen);
    return next;
}

int32_t greplyMatcher::buildRepeated(const gregexNode& node, int32_t next, int32_t widen) {
    int32_t low = node.m_minRepeats, high = node.m_maxRepeats;
    if (high != gregexUnbounded && high > widen) high = gregexUnbounded;
    low = std::min(low, widen);
    int32_t current = next;
    if (high == gregexUnbounded) {
        current = addChoice(node, current, true, widen);
    } else {
        for (int32_t i = low; i < high && !m_overflow; ++i) current = addChoice(node, current, false, widen);
    }
    for (int32_t i = 0; i < low && !m_overflow; ++i) current = buildAtom(node, current, widen);
    return current;
}

int32_t greplyMatcher::addChoice(const gregexNode& node, int32_t after, bool loop, int32_t widen) {
    state split;
    split.kind = stateKind::split;
    const int32_t at = add(split);
    const int32_t body = buildAtom(node, loop ? at : after, widen);
    m_states[static_cast<size_t>(at)].out = body;
    m_states[static_cast<size_t>(at)].out2 = after;
    return at;
}

int32_t greplyMatcher::buildAtom(const gregexNode& node, int32_t next, int32_t widen) {
    if (m_overflow) return next;
    if (const auto* literal = dynamic_cast<const gregexLiteral*>(&node)) {
        for (int32_t i = literal->m_bytes.length() - 1; i >= 0 && !m_overflow; --i) {
            state s;
            s.kind = stateKind::byte;
            s.byte = static_cast<uint8_t>(literal->m_bytes[i]);
            s.out = next;
            next = add(s);
        }
        return next;
    }
    if (const auto* charClass = dynamic_cast<const gregexCharClass*>(&node)) {
        state s;
        s.kind = stateKind::charClass;
        s.code = charClass->m_code;
        s.out = next;
        return add(s);
    }
    if (const auto* set = dynamic_cast<const gregexCharSet*>(&node)) {
        state s;
        s.kind = stateKind::charSet;
        s.set = set;
        s.out = next;
        return add(s);
    }
    if (const auto* group = dynamic_cast<const gregexGroup*>(&node)) {
        const int32_t n = group->alternativeCount();
        if (n == 0) return add(state{});  // matches nothing
        int32_t current = buildChain(group->alternative(n - 1), next, widen);
        for (int32_t i = n - 2; i >= 0 && !m_overflow; --i) {
            state s;
            s.kind = stateKind::split;
            s.out = buildChain(group->alternative(i), next, widen);
            s.out2 = current;
            current = add(s);
        }
        return current;
    }
    m_overflow = true;  // a node this automaton does not know: search the whole window
    return next;
}

bool greplyMatcher::accepts(const state& s, uint8_t b) const {
    switch (s.kind) {
    case stateKind::byte: return s.byte == b;
    case stateKind::charClass: return gregexCharClass::accepts(s.code, b);
    case stateKind::charSet: return s.set->isMember(b) != (s.set->m_negated != 0);
    default: return false;
    }
}

void greplyMatcher::close(int32_t s, std::vector<int32_t>& into) {
    m_pending.clear();
    m_pending.push_back(s);
    while (!m_pending.empty()) {
        const int32_t at = m_pending.back();
        m_pending.pop_back();
        if (at < 0 || m_marks[static_cast<size_t>(at)] == m_generation) continue;
        m_marks[static_cast<size_t>(at)] = m_generation;
        const state& st = m_states[static_cast<size_t>(at)];
        switch (st.kind) {
        case stateKind::split:
            m_pending.push_back(st.out2);
            m_pending.push_back(st.out);
            break;
        case stateKind::fail: break;
        default: into.push_back(at); break;
        }
    }
}

void greplyMatcher::step(const std::vector<int32_t>& from, uint8_t b, std::vector<int32_t>& into, bool& completed) {
    into.clear();
    if (++m_generation == 0) {
        std::fill(m_marks.begin(), m_marks.end(), 0);
        m_generation = 1;
    }
    for (int32_t s : from) {
        const state& st = m_states[static_cast<size_t>(s)];
        if (accepts(st, b)) close(st.out, into);
    }
    if (m_marks[0] == m_generation) completed = true;
}

int greplyMatcher::feed(const char* window, int32_t length, gpatternSearch& search) {
    // A window of one byte starts a new reply. A window longer than what was fed since
    // then holds bytes the matcher never saw: it searches the whole window until the
    // next new reply.
    if (length == 1) reset();
    ++m_fed;
    if (length > m_fed) m_blind = true;
    if (m_nothingToMatch || !m_usable || length <= 0 || m_blind) {
        m_work += static_cast<uint64_t>(length > 0 ? length : 0);
        return search.search(m_list.data(), static_cast<int32_t>(m_list.size()), window, length, 0, 0);
    }
    const int64_t windowStart = m_fed - length;
    const auto b = static_cast<uint8_t>(window[length - 1]);

    // Follow every start that the automaton still follows, and the one the new byte opens.
    // A start is searched when the automaton has seen a complete text from it: those are
    // the only starts whose search the new byte can turn into a match.
    std::vector<int64_t>& toSearch = m_toSearch;
    toSearch.clear();
    size_t kept = 0;
    for (size_t i = 0; i < m_live; ++i) {
        start& s = m_starts[i];
        if (s.at < windowStart) continue;  // dropped out of the window
        ++m_work;
        step(s.states, b, m_after, s.completed);
        std::swap(s.states, m_after);
        if (s.completed) toSearch.push_back(s.at);
        if (s.states.empty()) continue;
        if (kept != i) std::swap(m_starts[kept], s);  // the dropped keep their storage
        ++kept;
    }
    m_live = kept;
    if (m_live == m_starts.size()) m_starts.emplace_back();
    start& fresh = m_starts[m_live];
    ++m_work;
    fresh.at = m_fed - 1;
    fresh.completed = m_initialCompletes;
    step(m_initial, b, fresh.states, fresh.completed);
    if (fresh.completed) toSearch.push_back(fresh.at);
    if (!fresh.states.empty()) ++m_live;

    const char* end = window + length;
    for (int64_t at : toSearch) {
        ++m_work;
        const char* from = window + (at - windowStart);
        if (search.search(m_list.data(), static_cast<int32_t>(m_list.size()), from, static_cast<int32_t>(end - from), 1,
                          0))
            return 1;
    }
    return 0;
}
