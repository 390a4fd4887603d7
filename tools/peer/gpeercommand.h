// The command line of orvant-peer, read whole before anything connects: a request for the
// usage and a mistake never need a server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/gpeerprotocol.h"

struct gpeerCommand {
    enum class action { help, mistake, station, signOn, dataLink, legacy };

    action what = action::mistake;
    std::string mistake;             // action::mistake: what is wrong, for the user
    std::string host = "127.0.0.1";
    uint32_t address = 0;            // the host in network order
    uint16_t port = gpeer::serverPort;
    uint32_t version = gpeer::ownVersion;
    std::string user, password;      // given when the server asks for a password to connect
    std::string signOnName, signOnPassword;
    std::vector<gpeer::subscription> subscriptions;  // datalink
    gpeer::legacyRequest legacy;
};

// An analog register followed without a count is taken to have one element, as most have.
constexpr uint32_t gpeerDefaultElementCount = 1;

// Reads the arguments after the program's name. Names, passwords and texts come in the
// terminal's encoding and go to the server in the program's (Latin-1); one with a
// character outside Latin-1 is a mistake.
gpeerCommand gparsePeerCommand(const std::vector<std::string>& args);

// The usage text, every line ending in a line break.
std::string gpeerUsage();
