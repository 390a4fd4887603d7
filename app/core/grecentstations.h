// grecentStationList: the station files opened last, newest first, as the File menu shows
// them. The list lives in the user's profile (section "Recent File List", values "File1"
// to "File4"), and every change is written there at once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class grecentStationList {
public:
    static constexpr size_t maxEntries = 4;
    // The menu commands of the entries, the first entry's first; the range is wider than
    // the list, as the menu reserves it.
    static constexpr unsigned firstCommand = 57616;
    static constexpr unsigned lastCommand = 57631;
    // The user profile key that holds the list.
    static const char profileKey[];

    // Reads the list from the profile.
    grecentStationList();

    size_t count() const noexcept { return m_entries.size(); }
    const std::string& entry(size_t index) const { return m_entries.at(index); }
    const std::vector<std::string>& entries() const noexcept { return m_entries; }

    // Puts path first; an entry with the same path moves up instead of appearing twice, and
    // the oldest entry drops out of a full list. An empty path is ignored.
    void add(const std::string& path);
    // Removes the entry with that path, when there is one.
    void remove(const std::string& path);

    // Reads the list anew from the profile.
    void read();

private:
    void write() const;

    std::vector<std::string> m_entries;
};
