// orvant-peer: connects to a station server as a peer of a chosen protocol version and
// prints what it receives.
//
//   orvant-peer [--host A.B.C.D] [--port N] [--version V] [--user NAME --password P]
//               station | signon NAME PASSWORD | datalink CLASS:NAME[:COUNT]... | legacy CONTROL [ARG...]
//
// station: receives the station and prints every message until the server closes.
// signon: the same, signing the user on once the station is received.
// datalink: follows the registers (class 0 bistate, 1 digital, 2 analog, 3 string).
// legacy: sends one legacy request and prints the replies.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "registers/gregisterservices.h"
#include "tools/peer/gpeerclient.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: orvant-peer [--host ADDRESS] [--port N] [--version 501..600] [--user NAME --password P]\n"
                 "                   station | signon NAME PASSWORD | datalink CLASS:NAME[:COUNT]... |\n"
                 "                   legacy CONTROL [ARG...]\n");
    return 2;
}

void print(const gpeerClient::message& m) {
    std::printf("%u", m.code);
    if (!m.name.empty()) std::printf(" name=%s", m.name.c_str());
    if (m.id) std::printf(" id=%d", m.id);
    if (!m.program.empty()) std::printf(" program=%s", m.program.c_str());
    if (!m.text.empty()) std::printf(" text=%s", m.text.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", user, password;
    int port = 8700;
    uint32_t version = gpeer::ownVersion;
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        std::string option = argv[i];
        if (option == "--host") host = argv[i + 1];
        else if (option == "--port") port = std::atoi(argv[i + 1]);
        else if (option == "--version") version = static_cast<uint32_t>(std::atoi(argv[i + 1]));
        else if (option == "--user") user = argv[i + 1];
        else if (option == "--password") password = argv[i + 1];
        else return usage();
    }
    const bool knownVersion = version >= gpeer::oldStationVersion && version <= gpeer::ownVersion;
    if (i >= argc || !knownVersion || port <= 0 || port > 65535) return usage();
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1) return usage();
    gregisterInstallKinds();

    const std::string command = argv[i++];
    gpeerClient peer(version);
    try {
        if (!peer.connect(address.s_addr, static_cast<uint16_t>(port))) {
            std::fprintf(stderr, "orvant-peer: no server at %s:%d\n", host.c_str(), port);
            return 1;
        }
        if (command == "station" || command == "signon") {
            const bool signOn = command == "signon";
            if (signOn && i + 2 != argc) return usage();
            peer.openStation();
            gpeerClient::station s = peer.receiveStation(user, password);
            std::printf("station header=%u version=%u items=%u registers=%d pictures=%d user=%s\n", s.header,
                        s.serverVersion, s.itemCount, s.registers, s.pictures, s.userSignedOn ? s.user.c_str() : "-");
            if (version >= gpeer::since::logOnlyAlarms) peer.sendLogOnlyAlarms(false);
            if (signOn) peer.signOn(argv[i], argv[i + 1]);
            for (;;) print(peer.readMessage());
        } else if (command == "datalink") {
            std::vector<gpeer::subscription> list;
            for (; i < argc; ++i) {
                std::string arg = argv[i];
                size_t colon = arg.find(':');
                if (colon == std::string::npos) return usage();
                gpeer::subscription s;
                s.cls = static_cast<gpeer::registerClass>(std::atoi(arg.substr(0, colon).c_str()));
                std::string rest = arg.substr(colon + 1);
                size_t second = rest.find(':');
                s.name = gstr(rest.substr(0, second));
                if (second != std::string::npos) s.elementCount = static_cast<uint32_t>(std::atoi(rest.c_str() + second + 1));
                list.push_back(std::move(s));
            }
            peer.openDataLink(list);
            for (;;) {
                gpeerClient::dataLinkUpdate u = peer.readDataLinkUpdate();
                if (u.code == gregister::messageValue) std::printf("%u name=%s value=%s\n", u.code, u.name.c_str(), u.value.c_str());
                else std::printf("%u name=%s %s\n", u.code, u.name.c_str(), u.code == gregister::messageInvalid ? "invalid" : "masked");
                std::fflush(stdout);
            }
        } else if (command == "legacy") {
            if (i >= argc) return usage();
            gpeer::legacyRequest request;
            request.id = 1;
            request.name = gstr(argv[i++]);
            for (; i < argc; ++i) request.arguments.emplace_back(argv[i]);
            peer.openLegacy(false);
            peer.sendLegacyRequest(request, true);
            for (;;) {
                gpeerClient::legacyReply r = peer.readLegacyReply();
                std::printf("%u id=%d reply=%u text=%s\n", r.code, r.id, r.reply, r.text.c_str());
            }
        } else {
            return usage();
        }
    } catch (const fsocketError& e) {
        std::printf("closed (%d)\n", e.code());
        return e.code() == fsocketError::closedOrReset || e.code() == fsocketError::closedByPeer ? 0 : 1;
    }
}
