#include "app/core/gsettingsstore.h"

#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "foundation/guiservices.h"
#include "foundation/plog.h"
#include "platform/registry.h"
#include "resources/stringids.h"

namespace {

// The message of the store's condition: a damaged file is kept and may be restored, one
// that cannot be opened needs its folder or its permissions seen to.
gnamedText unreadableStoreText(uint32_t damagedId, uint32_t notOpenedId) {
    const platform::RegistryStore& store = platform::RegistryStore::instance();
    return gnamedText::format(store.state() == platform::RegistryState::damaged ? damagedId : notOpenedId,
                              {gsystemName(gstr(std::string_view(store.path())))});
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
