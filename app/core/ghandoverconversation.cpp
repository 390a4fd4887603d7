#include "app/core/ghandoverconversation.h"

#include <utility>

#include "app/core/gstationcommands.h"

ghandOverConversation::step ghandOverConversation::take(std::string_view bytes) {
    step out;
    m_received.append(bytes);
    std::vector<std::string> texts;
    out.goesOn = gtakeStationCommandTexts(m_received, texts);
    for (std::string& text : texts) {
        if (!out.goesOn) break;
        out.goesOn = takeText(std::move(text), out);
    }
    return out;
}

bool ghandOverConversation::takeText(std::string text, step& out) {
    switch (m_at) {
    case stage::first:
        if (text == answerRequest) {
            m_at = stage::holding;
            return true;
        }
        m_at = stage::plain;
        [[fallthrough]];
    case stage::plain:
        out.run.push_back(std::move(text));
        return true;
    case stage::holding:
        if (text != textsEnd) {
            if (m_held.size() >= heldTextsLimit) return false;
            m_held.push_back(std::move(text));
            return true;
        }
        // Read: the sender learns it, and confirms unless it has given up meanwhile (then
        // the answer finds nobody, or the connection ends unconfirmed).
        m_at = stage::confirming;
        out.answer = reply::taken;
        return true;
    case stage::confirming:
        if (text != confirmation) return false;
        m_at = stage::finished;
        for (std::string& held : m_held) out.run.push_back(std::move(held));
        m_held.clear();
        return true;
    case stage::finished: break;
    }
    return false;
}

ghandOverConversation::step ghandOverConversation::refuse() {
    step out;
    out.goesOn = false;
    // A sender that may still wait for the answer learns that nothing was taken; one that has
    // it already, or never asks, has nothing more to learn.
    if (m_at == stage::first || m_at == stage::holding) out.answer = reply::refused;
    m_at = stage::finished;
    m_held.clear();
    m_received.clear();
    return out;
}

ghandOverConversation::reply ghandOverConversation::readAnswer(char byte) {
    if (byte == textsTaken) return reply::taken;
    if (byte == textsRefused) return reply::refused;
    return reply::none;
}
