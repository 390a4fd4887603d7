// The station as a connecting computer receives it: authentication, the header that lets it
// keep a cached copy, the station body (pictures, screens, registers) and the signed-on user.
#pragma once

#include <cstdint>

class gstream;
class gremoteServerConnection;

// The whole transfer for a main connection whose peer version is known. 0 when the peer
// cannot be served a station (an old peer while authentication is required, or one that
// failed authentication too often): the connection is then closed without a word.
int sendStationToPeer(gremoteServerConnection& connection);
// Until a known name with the right digest: 1; 0 after too many failures.
int authenticatePeer(gremoteServerConnection& connection);
// The header 56, the peer's choice, and the station or only the current user.
void sendStationHeader56(gremoteServerConnection& connection);
// The five parts of the body; does not flush.
void sendStationBody(gstream& stream, bool withImages);
uint32_t countStationItems(bool withImages);
// [24][name][second name from 517] or [26], under the user-record lock.
void sendCurrentUser(gstream& stream);
