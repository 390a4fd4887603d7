#include "registers/gregistersource.h"

#include <map>
#include <mutex>
#include <utility>

#include "foundation/gstream.h"
#include "registers/gregister.h"
#include "registers/gregistersupplement.h"

namespace {

std::mutex g_kindsMutex;
std::map<std::pair<int32_t, int>, gregisterSource::factory>& sourceKinds() {
    static std::map<std::pair<int32_t, int>, gregisterSource::factory> kinds;
    return kinds;
}

// The list is filled by the loader's thread and walked on the executor; a source may also
// go (station unloaded) while it waits.
std::mutex g_initialisersMutex;
gregisterInitialiser* g_initialisers = nullptr;

}  // namespace

void gregisterSource::writeSettings(gstream& stream) { stream.writeByte(0); }

gregister& gregisterSource::owningRegister() const { return supplement.reg; }

void gregisterSource::installKind(int32_t classCode, int keywordId, factory make) {
    std::lock_guard<std::mutex> lock(g_kindsMutex);
    sourceKinds()[{classCode, keywordId}] = make;
}

gregisterSource::factory gregisterSource::kindFactory(int32_t classCode, int keywordId) {
    std::lock_guard<std::mutex> lock(g_kindsMutex);
    auto it = sourceKinds().find({classCode, keywordId});
    return it == sourceKinds().end() ? nullptr : it->second;
}

int gregisterSource::create(gregisterSupplement& owner, const gstr& value, gregisterSource*& made) {
    made = nullptr;
    int kind = -1;
    if (gparseKeywordId(value.c_str(), kind) != 1) return gstationObject::badValue;
    factory make = kindFactory(owner.classCode(), kind);
    if (!make) return gstationObject::badValue;
    made = make(owner);
    return made ? gstationObject::accepted : gstationObject::badValue;
}

// --- deferred initialisations

gregisterInitialiser::gregisterInitialiser() {
    std::lock_guard<std::mutex> lock(g_initialisersMutex);
    m_next = g_initialisers;
    if (m_next != nullptr) m_next->m_previous = this;
    g_initialisers = this;
    m_listed = true;
}

gregisterInitialiser::~gregisterInitialiser() {
    std::lock_guard<std::mutex> lock(g_initialisersMutex);
    if (!m_listed) return;
    // Unlinked from both neighbours in one step: a large station unloaded before its
    // initialisations ran goes in time linear in its sources.
    if (m_previous != nullptr)
        m_previous->m_next = m_next;
    else
        g_initialisers = m_next;
    if (m_next != nullptr) m_next->m_previous = m_previous;
    m_listed = false;
}

void gregisterInitialiser::runDeferredInitialisations() {
    for (;;) {
        gregisterInitialiser* head = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_initialisersMutex);
            head = g_initialisers;
            if (!head) return;
            // Off the list before it runs, so that whatever the initialisation does, the
            // walk never meets it again.
            g_initialisers = head->m_next;
            if (g_initialisers != nullptr) g_initialisers->m_previous = nullptr;
            head->m_next = nullptr;
            head->m_listed = false;
        }
        head->initialise();
    }
}

int32_t gregisterInitialiser::pendingCount() {
    std::lock_guard<std::mutex> lock(g_initialisersMutex);
    int32_t n = 0;
    for (gregisterInitialiser* p = g_initialisers; p; p = p->m_next) ++n;
    return n;
}

