/*
 * Keeps a short list of paths in step with numbered registry values of the current user. Reading
 * fills the list from them; a change edits the list in memory first, then rewrites every slot.
 */
#include "app/core/grecentstations.h"

#include <algorithm>
#include <string_view>

#include "platform/registry.h"

const char grecentStationList::profileKey[] = "Software\\Orvant Communications inc.\\ORVANT\\Recent File List";

namespace {

constexpr auto profileRoot = platform::RegistryRoot::currentUser;

// Value names count from one: index 0 gives File1.
std::string valueName(size_t index) { return "File" + std::to_string(index + 1); }

}  // namespace

grecentStationList::grecentStationList() { read(); }

void grecentStationList::read() {
    m_entries.clear();
    auto& store = platform::RegistryStore::instance();
    for (size_t i = 0; i < maxEntries; ++i) {
        const auto value = store.getValue(profileRoot, profileKey, valueName(i));
        // A gap is skipped, so File1 and File3 alone load as entries 0 and 1.
        if (!value || value->type != platform::RegistryType::string) continue;
        // The stored text ends with its terminating zero; a value without one is read to its end.
        std::string_view text(reinterpret_cast<const char*>(value->data.data()), value->data.size());
        text = text.substr(0, text.find('\0'));
        if (!text.empty()) m_entries.emplace_back(text);
    }
}

void grecentStationList::write() const {
    auto& store = platform::RegistryStore::instance();
    for (size_t i = 0; i < maxEntries; ++i) {
        if (i < m_entries.size()) {
            const std::string& text = m_entries[i];
            // The size includes the terminating zero: a 5-character path stores 6 bytes.
            store.setValue(profileRoot, profileKey, valueName(i), platform::RegistryType::string, text.c_str(),
                           text.size() + 1);
        } else {
            // Slots past the end are cleared, or a removed entry would return at the next read.
            store.deleteValue(profileRoot, profileKey, valueName(i));
        }
    }
}

void grecentStationList::add(const std::string& path) {
    if (path.empty()) return;
    // Erasing first prevents a duplicate: adding B to A, B, C gives B, A, C.
    std::erase(m_entries, path);
    m_entries.insert(m_entries.begin(), path);
    if (m_entries.size() > maxEntries) m_entries.resize(maxEntries);
    write();
}

void grecentStationList::remove(const std::string& path) {
    if (std::erase(m_entries, path) != 0) write();
}
