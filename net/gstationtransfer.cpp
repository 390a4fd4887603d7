#include "net/gstationtransfer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "foundation/gmemorystream.h"
#include "foundation/gstringtable.h"
#include "foundation/plog.h"
#include "net/gnetservices.h"
#include "net/gpeerprotocol.h"
#include "net/gremoteserver.h"
#include "net/gsignonmessages.h"
#include "registers/gregister.h"
#include "resources/stringids.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"
#include "station/gbitmaphashtable.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"

using namespace gpeer;

// Each step that writes to the peer is an opening step of the connection (the server's stop
// may have reached it); the peer's answers are read between the steps.
using openingStep = gremoteServerConnection::openingStep;

int sendStationToPeer(gremoteServerConnection& connection) {
    gstream& stream = *connection.stream;
    const uint32_t version = stream.peerVersion();
    if (version < since::authentication) {
        // Such a peer cannot authenticate, and would read the register messages that follow
        // as a station body: it is closed as a closed gate closes it.
        if (gconnectAuthentication()) return 0;
        openingStep step(connection, openingStep::kind::station);
        sendStationBody(stream, false);
        sendCurrentUser(stream);
        stream.flush();
        return 1;
    }
    if (gconnectAuthentication() && !authenticatePeer(connection)) return 0;
    if (version >= since::header56) {
        sendStationHeader56(connection);
        return 1;
    }
    {
        openingStep step(connection);
        stream.writeByte(codeHeader37);
        stream.writeInt32(static_cast<int32_t>(ownVersion));
        stream.flush();
    }
    const bool images = readByte(stream) != 0;
    openingStep step(connection, openingStep::kind::station);
    if (version >= since::reservedAfter37) stream.writeByte(0);
    sendStationBody(stream, images);
    sendCurrentUser(stream);
    stream.flush();
    return 1;
}

int authenticatePeer(gremoteServerConnection& connection) {
    gstream& stream = *connection.stream;
    const gremoteServer::settings settings = gremoteServer::instance().current();
    const int32_t limit = settings.maxAuthenticationAttempts;
    connection.allowOpening(settings.authenticationTimeoutMs);
    {
        openingStep step(connection);
        stream.writeByte(codeAuthenticate);
        stream.flush();
    }
    for (;;) {
        if (readByte(stream) != codeAuthenticationName) protocolError();
        gstr name;
        name.readFrom(stream, 1);
        {
            openingStep step(connection);
            answerSignOnChallenge(gsecuritySession(), name, stream);
        }
        uint8_t digest[digestSize];
        stream.readRaw(digest, digestSize);
        connection.authenticating.store(true);
        const int accepted = authenticationCheck(gsecuritySession(), name, digest, connection);
        connection.authenticating.store(false);
        if (accepted) {
            openingStep step(connection);
            stream.writeByte(codeAccepted);
            stream.flush();
            return 1;
        }
        connection.allowOpening(settings.authenticationTimeoutMs);
        {
            openingStep step(connection);
            stream.writeByte(codeIncorrect);
            stream.flush();
        }
        if (++connection.failedAuthentications >= limit) {
            // Only where it came from and how often: never the names or digests tried.
            gstr format, count, text;
            format.loadString(stringAuthenticationAttemptsExceeded);
            count.appendInt(connection.failedAuthentications);
            text.substitute(format, connection.peerAddress(), count);
            plog::write(text, plog::kindPlain, plog::window::shown, plog::reach::local);
            return 0;
        }
    }
}

void sendStationHeader56(gremoteServerConnection& connection) {
    gstream& stream = *connection.stream;
    unsigned char digest[digestSize];
    {
        gmutexLock hold(gstationMutex, gtimeout::infinite);
        std::memcpy(digest, gstationDigest, sizeof digest);
    }
    {
        openingStep step(connection);
        stream.writeByte(codeHeader56);
        stream.writeInt32(static_cast<int32_t>(ownVersion));
        stream.writeByte(0);
        stream.write(digest, digestSize);
        stream.flush();
    }
    if (readByte(stream) != 0) {
        const bool images = readByte(stream) != 0;
        openingStep step(connection, openingStep::kind::station);
        stream.writeUInt32(countStationItems(images));
        sendStationBody(stream, images);
        sendCurrentUser(stream);
        stream.flush();
        return;
    }
    openingStep step(connection);
    sendCurrentUser(stream);
    stream.flush();
}

void sendStationBody(gstream& stream, bool withImages) {
    if (withImages) {
        // The pictures are encoded under the station mutex and sent after it: a peer that
        // reads slowly or not at all must not hold the mutex that the station's close and
        // the image library's reload take.
        gmemoryStream pictures;
        pictures.setPeerVersion(stream.peerVersion());
        {
            gmutexLock hold(gstationMutex, gtimeout::infinite);
            glocalImageLibrary().transmit(pictures);
            pictures.flush();
        }
        const std::vector<uint8_t>& bytes = pictures.bytes();
        for (size_t at = 0; at < bytes.size();) {
            const size_t piece = std::min<size_t>(bytes.size() - at, INT32_MAX);
            stream.write(bytes.data() + at, static_cast<int32_t>(piece));
            at += piece;
        }
    }
    stream.writeByte(bodyScreen);
    // The screens' part: the screen stream writes every screen that is not LOCAL.
    if (gnetScreenWriter* screens = gnetServices::installed().screens) screens->writeScreens(stream);
    jhashIterator it(&localRegisterTable());
    gregister* reg = nullptr;
    while (it.get(reg)) reg->writeToStream(stream);
    stream.writeByte(bodyEnd);
}

uint32_t countStationItems(bool withImages) {
    uint32_t count = 0;
    if (withImages) {
        gmutexLock hold(gstationMutex, gtimeout::infinite);
        count += static_cast<uint32_t>(glocalImageLibrary().countLoaded());
    }
    if (gnetScreenWriter* screens = gnetServices::installed().screens) count += screens->countScreenItems();
    // Every register counts, a LOCAL one too, although it is not sent.
    count += static_cast<uint32_t>(localRegisterTable().count());
    return count;
}

void sendCurrentUser(gstream& stream) {
    gsignOnSession& session = gsecuritySession();
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    if (!session.signedOnUser) {
        writeCurrentUser(stream, nullptr, gstr::nullString);
        return;
    }
    const guserOrigin* origin = session.signedOnUser->origin;
    writeCurrentUser(stream, &session.signedOnUser->name, origin ? origin->originName() : gstr::nullString);
}
