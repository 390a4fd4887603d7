// orvant-peer: connects to a station server as a peer of a chosen protocol version and
// prints what it receives.
//
//   orvant-peer [--host A.B.C.D] [--port N] [--version V] [--user NAME --password P]
//               station | signon NAME PASSWORD | datalink CLASS:NAME[:COUNT]... | legacy CONTROL [ARG...]
//
// station: receives the station and prints every message until the server closes.
// signon: the same, signing the user on once the station is received.
// datalink: follows the registers (class 0 bistate, 1 digital, 2 analog, 3 string; an
// analog register's COUNT, its number of elements, is 1 unless given).
// legacy: sends one legacy request and prints the replies.
// The whole command line is read before anything connects (gpeercommand.h).
#include <cstdio>
#include <string>
#include <vector>

#include "registers/gregisterservices.h"
#include "tools/peer/gpeerclient.h"
#include "tools/peer/gpeercommand.h"
#include "tools/terminaltext/gterminaltext.h"

namespace {

enum exitCode : int { exitOk = 0, exitFailed = 1, exitUsage = 2 };

// A name or text of the station (Latin-1) in the terminal's encoding.
std::string shown(const std::string& text) { return gterminalFromLatin1(text); }

void print(const gpeerClient::message& m) {
    std::printf("%u", m.code);
    if (!m.name.empty()) std::printf(" name=%s", shown(m.name).c_str());
    if (m.id) std::printf(" id=%d", m.id);
    if (!m.program.empty()) std::printf(" program=%s", shown(m.program).c_str());
    if (!m.text.empty()) std::printf(" text=%s", shown(m.text).c_str());
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const gpeerCommand command = gparsePeerCommand(std::vector<std::string>(argv + 1, argv + argc));
    using action = gpeerCommand::action;
    if (command.what == action::help) {
        std::fputs(gpeerUsage().c_str(), stdout);
        return exitOk;
    }
    if (command.what == action::mistake) {
        std::fprintf(stderr, "orvant-peer: %s\n%s", command.mistake.c_str(), gpeerUsage().c_str());
        return exitUsage;
    }
    gregisterInstallKinds();

    gpeerClient peer(command.version);
    try {
        if (!peer.connect(command.address, command.port)) {
            std::fprintf(stderr, "orvant-peer: no server at %s:%u\n", command.host.c_str(), command.port);
            return exitFailed;
        }
        switch (command.what) {
        case action::station:
        case action::signOn: {
            peer.openStation();
            gpeerClient::station s = peer.receiveStation(command.user, command.password);
            std::printf("station header=%u version=%u items=%u registers=%d pictures=%d user=%s\n", s.header,
                        s.serverVersion, s.itemCount, s.registers, s.pictures, s.userSignedOn ? shown(s.user).c_str() : "-");
            if (command.version >= gpeer::since::logOnlyAlarms) peer.sendLogOnlyAlarms(false);
            if (command.what == action::signOn) peer.signOn(command.signOnName, command.signOnPassword);
            for (;;) print(peer.readMessage());
        }
        case action::dataLink:
            peer.openDataLink(command.subscriptions);
            for (;;) {
                gpeerClient::dataLinkUpdate u = peer.readDataLinkUpdate();
                if (u.code == gregister::messageValue)
                    std::printf("%u name=%s value=%s\n", u.code, shown(u.name).c_str(), shown(u.value).c_str());
                else
                    std::printf("%u name=%s %s\n", u.code, shown(u.name).c_str(),
                                u.code == gregister::messageInvalid ? "invalid" : "masked");
                std::fflush(stdout);
            }
        case action::legacy:
            peer.openLegacy(false);
            peer.sendLegacyRequest(command.legacy, true);
            for (;;) {
                gpeerClient::legacyReply r = peer.readLegacyReply();
                std::printf("%u id=%d reply=%u text=%s\n", r.code, r.id, r.reply, shown(r.text).c_str());
                std::fflush(stdout);
            }
        case action::help:
        case action::mistake:
            break;
        }
    } catch (const fsocketError& e) {
        std::printf("closed (%d)\n", e.code());
        return e.code() == fsocketError::closedOrReset || e.code() == fsocketError::closedByPeer ? exitOk : exitFailed;
    }
    return exitOk;
}
