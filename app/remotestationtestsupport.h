// A remote station served to this program's client by a test: a server on a free loopback
// port that brings one station connection up with the local station's screens as its body
// and nobody signed on, then answers the client's sign-ons as the test tells it (an accepted
// one with the user's record). Tests only.
#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/gscreenbodywriter.h"
#include "foundation/gmemorystream.h"
#include "net/gpeerprotocol.h"
#include "net/gsocket.h"
#include "security/guserentry.h"
#include "security/guserrecord.h"

namespace apptest {

class remoteStationServer {
public:
    // What the station answers to a sign-on: nothing (it never answers), accepted, refused.
    enum class answer { none, accept, refuse };

    explicit remoteStationServer(uint32_t version = gpeer::ownVersion) : m_version(version) {
        gmemoryStream screens;
        screens.setPeerVersion(version);
        gscreenBodyWriter::instance().writeScreens(screens);
        screens.flush();
        m_screens = screens.bytes();
        m_listener.bind(0, 1);
        m_listener.listen();
        m_thread = std::thread([this] { serve(); });
    }
    ~remoteStationServer() { stop(); }

    uint16_t port() const { return m_listener.localPort(); }
    static uint32_t address() { return htonl(0x7F000001u); }
    // Ends the connection and the server; the client sees the loss.
    void stop() {
        m_listener.close();
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stopped = true;
            if (m_peer) m_peer->socket().close();
        }
        if (m_thread.joinable()) m_thread.join();
    }

    std::atomic<answer> signOnAnswer{answer::accept};
    // The sign-ons received in full (the digest or, from an older client, the password).
    std::atomic<int> signOns{0};

private:
    void serve() {
        {
            std::unique_ptr<gsocketStream> accepted = m_listener.accept();
            std::lock_guard<std::mutex> hold(m_lock);
            if (!accepted || m_stopped) return;
            m_peer = std::move(accepted);
        }
        try {
            gstream& s = *m_peer;
            uint8_t opening[5];
            s.readRaw(opening, sizeof opening);
            s.writeByte(gpeer::codeHeader37);
            s.writeUInt32(m_version);
            s.flush();
            uint8_t images = 0;
            s.readByte(images);
            s.writeByte(0);  // reserved
            s.writeByte(gpeer::bodyScreen);
            s.write(m_screens.data(), static_cast<int32_t>(m_screens.size()));
            s.writeByte(gpeer::bodyEnd);
            s.writeByte(gpeer::codeNobody);
            s.flush();
            s.setPeerVersion(m_version);
            answerSignOns(s);
        } catch (const fsocketError&) {
            // The client went, or the test stopped the server.
        }
    }

    void answerSignOns(gstream& s) {
        constexpr uint32_t salt = 0x5A17;
        constexpr uint32_t userId = 7;
        // The name of the last salt asked for: the digest that follows signs that user on.
        gstr asked;
        for (;;) {
            uint8_t code = 0;
            s.readByte(code);
            gstr name, password;
            if (code == gpeer::codeSalt) {
                asked.readFrom(s, 1);
                s.writeByte(gpeer::codeSalt);
                s.writeUInt32(salt);
                s.writeUInt32(userId);
                s.flush();
                continue;
            }
            if (code != gpeer::codeSignOn) continue;  // keepalives
            if (m_version >= gpeer::since::authentication) {
                uint8_t digest[gpeer::digestSize];
                s.readRaw(digest, sizeof digest);
                name.assignFrom(asked);
            } else {
                name.readFrom(s, 1);
                password.readFrom(s, 1);
            }
            ++signOns;
            const answer a = signOnAnswer.load();
            if (a == answer::none) continue;
            s.writeByte(a == answer::accept ? gpeer::codeAccepted : gpeer::codeIncorrect);
            if (a == answer::accept) {
                // As a station does, the record of the user it signed on follows.
                guserRecord record;
                record.name.assignFrom(name);
                s.writeByte(gpeer::codeYourRecord);
                record.write(s, guserLevelOperator, gdateTime::unset);
            }
            s.flush();
        }
    }

    uint32_t m_version;
    std::vector<uint8_t> m_screens;
    _fsocket m_listener;
    std::mutex m_lock;
    bool m_stopped = false;
    // Kept until the server goes, so that stop() never closes a socket that is gone.
    std::unique_ptr<gsocketStream> m_peer;
    std::thread m_thread;
};

}  // namespace apptest
