// The register value sources that follow other computers:
//   NETWORK (bistate): a remote station's alarms (without REGISTER: ON while any of its
//     registers is in alarm, acknowledged while none is unacknowledged), or the alarm
//     state of one of its registers (with REGISTER);
//   NETWORK2 (every class): the value of a register of another computer, followed over a
//     data link to the ADDRESS lines given.
#pragma once

#include <cstdint>
#include <vector>

#include "net/gremoteconnection.h"
#include "registers/gbistatesupplement.h"
#include "registers/gregisterhooks.h"
#include "registers/gregistersource.h"

class gremoteConnection;

class gnetStatusBistate : public gbistateSourceBase, public gregisterStatusNode {
public:
    explicit gnetStatusBistate(gbistateSupplement* owner) : gbistateSourceBase(owner) {}
    ~gnetStatusBistate() override;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return station.isNull() ? 0 : gbistateSourceBase::validate(); }

    gregister& statusRegister() override;
    // A register reference: the mirrored register's state, on the executor.
    void update(int present, int presentNotActive, int invalid, int masked, int raise) override;
    // A station reference: the station's alarms, on the executor.
    void setConnected(int anyAlarm, int anyUnacknowledged, int raise);

    bool isStationReference() const { return remoteRegister.isNull(); }

    gstr station;
    gstr remoteRegister;
    gregister* attachedMirror = nullptr;

    // The station's side, each under the client's reference mutex and only while the
    // references are ready.
    // A reference joins the station's lists; it follows a mirror only from attachStation.
    static void addTo(gremoteConnection& connection, gnetStatusBistate* reference);
    // After the connection came up (or the local station loaded while it was up): the
    // register references follow the mirrors, and every reference gets the present state.
    // Under the connection's lock, so that the mirrors cannot go meanwhile.
    static void attachStation(gremoteConnection& connection);
    // An operator's disconnect (masked == true: the registers are masked automatically until the
    // station comes back) or the local station's close (lists emptied).
    static void detachStation(gremoteConnection& connection, bool masked, bool forget = false);
    // A lost connection: the registers become invalid; the references stay with the station.
    static void markStationLost(gremoteConnection& connection);
    // The station's alarm counts crossed zero.
    static void postStationState(gremoteConnection& connection, int raise);

    static void install();
};

// The data-link member of a NETWORK2 source.
class gnetworkFollower : public gremoteSubscription {
public:
    explicit gnetworkFollower(gregisterSupplement& supplement) : m_supplement(supplement) {}
    ~gnetworkFollower() override;

    int parseKeyword(int id, const gstr& value);
    int validate() const { return !addresses.empty() && !name.isNull(); }
    // Joins the data link of the addresses.
    void subscribe();

    const gstr& remoteName() const override { return name; }
    const gstr& localName() const override { return m_supplement.reg.name; }
    void writeSubscription(gstream& stream) override;
    void receiveUpdate(uint8_t code, gstream& stream) override;
    void linkDown() override;

    std::vector<uint32_t> addresses;
    gstr name;

private:
    gregisterSupplement& m_supplement;
    bool m_subscribed = false;
};

class gnetworkBistateSource : public gbistateSourceBase {
public:
    explicit gnetworkBistateSource(gbistateSupplement* owner);
    int parseKeyword(int id, const gstr& value) override;
    void end() override { follower.subscribe(); }
    int validate() override { return follower.validate(); }

    gnetworkFollower follower;
};

class gnetworkSource : public gregisterSource {
public:
    explicit gnetworkSource(gregisterSupplement& owner) : gregisterSource(owner), follower(owner) {}
    int parseKeyword(int id, const gstr& value) override;
    void end() override { follower.subscribe(); }
    int validate() override { return follower.validate(); }

    gnetworkFollower follower;
};

// Makes NETWORK and NETWORK2 available to the registers' SOURCE lines.
void gnetInstallSources();
