#include "app/core/gsettingsstore.h"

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
    guiMessageBox(unreadableStoreText(stringSettingsStoreDamaged, stringSettingsStoreNotOpened),
                  gmbOk | gmbIconExclamation);
    return true;
}

void glogUnreadableSettingsStore() {
    plog::write(unreadableStoreText(stringSettingsStoreDamagedLine, stringSettingsStoreNotOpenedLine), plog::kindPlain,
                plog::window::shown, plog::reach::distributed);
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
    if (reason.empty()) return false;
    glogUnkeptSettings(lineId, what, reason);
    gshowUnkeptSettings(boxId, what, reason);
    return true;
}
