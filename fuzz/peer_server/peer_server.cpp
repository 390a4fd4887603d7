// The station server's side of one connection, fed whatever a peer may send: the first
// byte of the input switches authentication and the legacy requests on or off, the rest is
// what the peer sends, from its kind byte on. The server serves a station of three
// registers and one user, and must end the connection (never crash, never hang) on
// anything it does not accept.
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/gregistrykey.h"
#include "fuzz/fuzzsupport.h"
#include "net/gremoteserver.h"
#include "platform/testfolders.h"
#include "registers/gregister.h"
#include "registers/gregisterservices.h"
#include "security/gsecurityservices.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/gsignonthrottle.h"
#include "security/guserentry.h"
#include "security/guserrecord.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"

namespace {

void defineRegister(const char* kind, const char* name) {
    gobjectKind* k = gobjectKindTable().find(gstr(kind));
    auto* reg = static_cast<gregister*>(k->defineObject(gstr(name)));
    const gkeyword* end = gfindStationKeyword(gstr("END"));
    reg->dispatchKeyword(end->id, gstr(""));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static platform::TestHome home("orvant-fuzz-peer-server");
    stationKeywordTable();
    gregisterInstallKinds();
    defineRegister("BISTATE_REG", "PUMP");
    defineRegister("ANALOG_REG", "FLOW");
    defineRegister("STRING_REG", "NOTE");
    auto* user = new guserEntry(false);
    user->name.assign("ann");
    user->level = guserLevelAdministrator;
    passwordDigest(gsecuritySession().salt, user->userId, gstr("pw"), user->digest);
    gsecuritySession().users.insert(user);
    signOnThrottle().setClock([] { return uint64_t{0}; }, [](uint32_t, gsignOnPeer&) {});
    gregisterServices registers = gregisterServices::installed();
    registers.clients = &gremoteServer::instance();
    gregisterServices::install(registers);
    gsecurityServices security = gsecurityServices::installed();
    security.peers = &gremoteServer::instance();
    gsecurityServices::install(security);
    gremoteServer::settings s;
    s.sendTimeoutMs = 100;
    s.legacyLingerMs = 0;
    gremoteServer::instance().configure(s);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 60000) return 0;
    const uint8_t switches = data[0];
    gregistryKey security("Security");
    security.writeInt("ConnectAuthentication", switches & 1);
    security.writeInt("AllowRtsRequests", (switches >> 1) & 1);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    // The peer's bytes wait in the pair; the peer then stops writing and never reads.
    const ssize_t sent = write(pair[0], data + 1, size - 1);
    FUZZ_CHECK(sent == static_cast<ssize_t>(size - 1));
    shutdown(pair[0], SHUT_WR);
    auto stream = std::make_unique<gsocketStream>(pair[1]);
    stream->socket().setSendTimeout(100);
    stream->setMessageAllowance(100);
    gremoteServerConnection connection(std::move(stream));
    gremoteServer::instance().serve(connection);
    FUZZ_CHECK(connection.subscriptions.empty());
    FUZZ_CHECK(gremoteServer::instance().connectionCount() == 0);
    close(pair[0]);
    {
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        FUZZ_CHECK(gsecuritySession().signedOnConnection != &connection);
    }
    return 0;
}
