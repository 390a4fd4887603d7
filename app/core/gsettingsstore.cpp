#include "app/core/gsettingsstore.h"

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "foundation/guiservices.h"
#include "foundation/plog.h"
#include "platform/registry.h"
#include "resources/stringids.h"

namespace {

// The message of the store's condition: a damaged file is kept and may be restored, one
// that cannot be opened or made needs its folder, its disk's room or its permissions seen to.
gnamedText unreadableStoreText(uint32_t damagedId, uint32_t notOpenedId) {
    const platform::RegistryStore& store = platform::RegistryStore::instance();
    const gstr path(std::string_view(store.path()));
    if (store.state() == platform::RegistryState::damaged) return gnamedText::format(damagedId, {gsystemName(path)});
    // Why it cannot be opened (a full disk, permissions) decides what the user must see to.
    const gstr reason(std::string_view(store.failure()));
    return gnamedText::format(notOpenedId, {gsystemName(path), gsystemName(reason)});
}

}  // namespace

bool gwarnUnreadableSettingsStore() {
    if (!gregistryKey::storeUnreadable()) return false;
    // A store that has not answered yet may answer while the start goes on: no box holds
    // the start for it; the log says it.
    if (platform::RegistryStore::instance().state() == platform::RegistryState::opening) return true;
    guiMessageBox(unreadableStoreText(stringSettingsStoreDamaged, stringSettingsStoreNotOpened),
                  gmbOk | gmbIconExclamation);
    return true;
}

void glogUnreadableSettingsStore() {
    const platform::RegistryStore& store = platform::RegistryStore::instance();
    // Said once for a store that did not answer at the start, whether or not it answers by now.
    const platform::RegistryState state = store.state();
    const gnamedText text =
        state == platform::RegistryState::opening || state == platform::RegistryState::ready
            ? gnamedText::format(stringSettingsStoreNotAnsweringLine, {gsystemName(gstr(std::string_view(store.path())))})
            : unreadableStoreText(stringSettingsStoreDamagedLine, stringSettingsStoreNotOpenedLine);
    plog::write(text, plog::kindPlain, plog::window::shown, plog::reach::distributed);
}

std::string gunkeptSettingsReason(const gregistryWriteCheck& check) {
    if (!check.failed() || gregistryKey::storeUnreadable()) return {};
    std::string reason = check.reason();
    // A failure always says something.
    if (reason.empty()) reason = "unknown";
    return reason;
}

void gshowUnkeptSettings(uint32_t boxId, const gnamedText& what, const std::string& reason) {
    const gstr why{std::string_view(reason)};
    guiMessageBox(gnamedText::format(boxId, {what, gsystemName(why)}), gmbOk | gmbIconExclamation);
}

void glogUnkeptSettings(uint32_t lineId, const gnamedText& what, const std::string& reason) {
    const gstr why{std::string_view(reason)};
    plog::write(gnamedText::format(lineId, {what, gsystemName(why)}), plog::kindPlain, plog::window::shown,
                plog::reach::distributed);
}

bool gsayUnkeptSettings(const gregistryWriteCheck& check, uint32_t boxId, uint32_t lineId, const gnamedText& what) {
    const std::string reason = gunkeptSettingsReason(check);
    if (reason.empty()) {
        gsayUnkeptSettingsLater(check, boxId, lineId, what);
        return false;
    }
    glogUnkeptSettings(lineId, what, reason);
    gshowUnkeptSettings(boxId, what, reason);
    return true;
}

void gsayUnkeptSettingsLater(const gregistryWriteCheck& check, uint32_t boxId, uint32_t lineId, const gnamedText& what) {
    // The store's thread calls back: the line goes to the log's own queue, the box is posted
    // to the window's thread, and neither waits for anyone.
    gregistryWriteCheck::whenWritten([check = check.upToNow(), boxId, lineId, what] {
        const std::string reason = gunkeptSettingsReason(check);
        if (reason.empty()) return;
        glogUnkeptSettings(lineId, what, reason);
        const gstr why{std::string_view(reason)};
        guiPostMessageBox(gnamedText::format(boxId, {what, gsystemName(why)}), gmbOk | gmbIconExclamation);
    });
}

bool gendSettingsWrites() {
    platform::RegistryStore& store = platform::RegistryStore::instance();
    const bool written = store.waitForWrites(platform::RegistryStore::endBound);
    const std::vector<std::string> unkept = store.unkeptWrites();
    if (unkept.empty()) return written;
    std::string list;
    for (const std::string& line : unkept) list += "\n  " + line;
    const gnamedText text = gnamedText::format(
        stringSettingsNotKeptAtEnd, {gsystemName(gstr(std::string_view(store.path()))), gsystemName(gstr(std::string_view(list)))});
    std::fprintf(stderr, "%s\n", std::string(gnamedText::withoutMarks(text.marked()).view()).c_str());
    gstr logFile;
    plog::getFileName(logFile);
    if (logFile.length() > 0) plog::write(text, plog::kindFailure, plog::window::shown, plog::reach::local);
    return written;
}
