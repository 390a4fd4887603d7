/*
 * Loads the four network security settings from integer values under one registry key and writes
 * them back, with the sign-on setting also pushed into the running session.
 */
#include "app/core/gnetworksecurity.h"

#include "foundation/gregistrykey.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"

namespace {

const char securityKey[] = "Security";
const char allowConnectValue[] = "AllowConnect";
const char connectAuthenticationValue[] = "ConnectAuthentication";
const char allowSignOnValue[] = "AllowSignOn";
const char allowRtsRequestsValue[] = "AllowRtsRequests";

}  // namespace

gnetworkSecurity gnetworkSecurity::read() {
    const gregistryKey key(securityKey);
    // A default-constructed object supplies the fallback for each read, so the defaults need no
    // second copy here.
    const gnetworkSecurity defaults;
    gnetworkSecurity out;
    out.allowConnect = key.readInt(allowConnectValue, defaults.allowConnect);
    out.connectAuthentication = key.readInt(connectAuthenticationValue, defaults.connectAuthentication);
    out.allowSignOn = key.readInt(allowSignOnValue, defaults.allowSignOn);
    out.allowRtsRequests = key.readInt(allowRtsRequestsValue, defaults.allowRtsRequests);
    return out;
}

void gnetworkSecurity::apply() const {
    const gregistryKey key(securityKey);
    key.writeInt(allowConnectValue, allowConnect);
    key.writeInt(connectAuthenticationValue, connectAuthentication);
    key.writeInt(allowSignOnValue, allowSignOn);
    key.writeInt(allowRtsRequestsValue, allowRtsRequests);
    // The session holds its own copy, which read() leaves alone; the other three settings are only
    // written to the key here.
    gsecuritySession().allowSignOn = allowSignOn;
}
