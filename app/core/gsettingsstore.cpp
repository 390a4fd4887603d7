#include "app/core/gsettingsstore.h"

#include "foundation/guiservices.h"
#include "foundation/plog.h"
#include "platform/registry.h"
#include "resources/stringids.h"

namespace {

gstr damagedStoreText(uint32_t stringId) {
    gstr format, text;
    format.loadString(stringId);
    text.substitute(format, gstr(std::string_view(platform::RegistryStore::instance().path())));
    return text;
}

}  // namespace

bool gwarnDamagedSettingsStore() {
    if (platform::RegistryStore::instance().state() != platform::RegistryState::damaged) return false;
    guiMessageBox(damagedStoreText(stringSettingsStoreDamaged), gmbOk | gmbIconExclamation);
    return true;
}

void glogDamagedSettingsStore() {
    plog::write(damagedStoreText(stringSettingsStoreDamagedLine), plog::kindPlain, plog::window::shown,
                plog::reach::distributed);
}
