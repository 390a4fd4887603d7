// A peer of the station server for tests and for trying a server by hand: it speaks the
// peer protocol at a chosen version (501 to 600), connects, receives a station (its screens
// and mirrored registers) into a remote station of its own, follows registers over a data link, sends requests and reads
// whatever the server sends, message by message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/gprogramargument.h"
#include "net/gpeerprotocol.h"
#include "net/gsocket.h"
#include "registers/gregister.h"

class gscreen;
class gremoteStationMirror;

class gpeerClient {
public:
    explicit gpeerClient(uint32_t version = gpeer::ownVersion);
    ~gpeerClient();

    // 1 when connected to the address (network order) and port.
    int connect(uint32_t address, uint16_t port);
    // Connects to 127.0.0.1.
    int connectLoopback(uint16_t port);
    // Speaks over a stream that is already connected (fuzzing feeds one end of a pair).
    void adopt(std::unique_ptr<gsocketStream> stream);
    // Keeps the socket's receive buffer that small (a peer that stops reading fills it soon).
    void setReceiveBuffer(int32_t bytes) { m_receiveBuffer = bytes; }
    // Gives up a read that waits that long (0: waits without limit).
    void setReceiveTimeout(int32_t milliseconds) { m_receiveTimeout = milliseconds; }
    gsocketStream& stream() { return *m_stream; }
    uint32_t version() const { return m_version; }
    void close();

    // --- the station connection (kind 1 for version 501, else kind 2)
    struct station {
        uint8_t header = 0;          // 56, 37, or 0 when the body came without one
        bool authenticated = false;
        uint32_t serverVersion = 0;
        uint8_t digest[gpeer::digestSize] = {};
        uint32_t itemCount = 0;
        bool bodyReceived = false;
        int32_t pictures = 0;
        int32_t screens = 0;
        int32_t registers = 0;
        bool userSignedOn = false;
        std::string user;
        std::string secondName;
        bool secondNameNull = true;
    };
    void openStation();
    // Reads the transfer up to the current user. With authentication asked for, signs in
    // with the name and password; wantStation 0 answers the header 56 as a cached copy would.
    station receiveStation(const std::string& user = "", const std::string& password = "", bool wantStation = true,
                           bool wantImages = false);
    // From 515: the LogOnlyAlarms byte.
    void sendLogOnlyAlarms(bool onlyAlarms);

    // One message of the main exchange or a data link, read and applied.
    struct message {
        uint8_t code = 0;
        std::string name;            // register messages, 28, 24
        int32_t id = 0;              // 31, 32, 33, 85, requests
        uint32_t line = 0;
        uint8_t errorNumber = 0;
        std::string program;
        std::string text;            // log events, requests
        std::string extra;           // input default, 24's second name
        uint8_t logKind = 0;
        uint8_t logNoWindow = 0;
        int32_t salt = 0;
        int32_t userId = 0;
    };
    message readMessage();
    // Reads messages until one of the code; the ones before are applied.
    message readUntil(uint8_t code);

    // --- sign-on (55 then 19 from 511; below, 19 with name and password)
    void signOn(const std::string& name, const std::string& password);
    // Sends 55 and reads its answer.
    std::pair<uint32_t, uint32_t> askSalt(const std::string& name);

    // --- a data link: [6][version], the server's version, the subscriptions and [4]
    uint32_t openDataLink(const std::vector<gpeer::subscription>& subscriptions);
    // One update of the data link: [6][name][value], [8][name] (invalid) or [9][name]
    // (masked). The value is read by the class and element count the register was
    // subscribed with; a name not subscribed or any other code is fsocketError 3, and [81]
    // (the server stops) is fsocketError 1.
    struct dataLinkUpdate {
        uint8_t code = 0;
        std::string name;
        std::string value;           // code 6: the value as text (analog: each element, blank-separated)
    };
    dataLinkUpdate readDataLinkUpdate();

    // --- legacy requests (kinds 4 and 5)
    void openLegacy(bool series);
    void sendLegacyRequest(const gpeer::legacyRequest& request, bool first);
    struct legacyReply {
        uint8_t code = 0;            // 3 reply, 2 done
        int32_t id = 0;
        uint8_t reply = 0;
        std::string text;
    };
    legacyReply readLegacyReply();

    // --- a remote control (kind 3): 1 when the server has the program
    int openRemoteControl(int32_t id, const std::string& program, const std::string& parent, bool allowDialogs,
                          const std::vector<gprogramArgument>& arguments = {});

    // The mirrored registers and the received screens by name.
    gregister* mirror(const std::string& name);
    gscreen* screen(const std::string& name);

private:
    void readBody(station& s, uint8_t first);
    void authenticate(const std::string& user, const std::string& password);

    uint32_t m_version;
    int32_t m_receiveBuffer = 0;
    int32_t m_receiveTimeout = 0;
    std::unique_ptr<gsocketStream> m_stream;
    std::unique_ptr<gremoteStationMirror> m_remote;
    std::vector<gpeer::subscription> m_subscriptions;  // of the data link
};

// The station server on 127.0.0.1 in network order.
uint32_t gloopbackAddress();
