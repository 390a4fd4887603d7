#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/testwait.h"
#include "registers/ganalogsupplement.h"
#include "registers/gdatalinkoutput.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gstringsupplement.h"
#include "registers/registertestsupport.h"

using namespace regtest;

namespace {

class GregisterStreamTest : public RegisterTest {
protected:
    gregister* pump() {
        gregister* reg = bistate("Pump", {"LEVEL LATCHING ALARM", "TITLE Main pump"});
        setAlarmField(*reg, &galarmState::invalid, 0);
        return reg;
    }
};

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); }

TEST_F(GregisterStreamTest, SettingsRecordPerPeerVersion) {
    gregister* reg = pump();
    reg->markAsSummary();
    const std::vector<uint8_t> name = nameBytes("Pump"), title = nameBytes("Main pump");
    struct Case {
        uint32_t version;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        // format, name, title, level, latching, automatic mask allowed, [user mask allowed],
        // [summary flag], class 0
        {600, cat({bytes({3}), name, title, bytes({3, 1, 1, 1, 1, 0})})},
        {518, cat({bytes({3}), name, title, bytes({3, 1, 1, 1, 1, 0})})},
        {515, cat({bytes({3}), name, title, bytes({3, 1, 1, 1, 0})})},
        {508, cat({bytes({1}), name, title, bytes({3, 1, 1, 0})})},
    };
    for (const Case& c : cases) {
        gmemoryStream s;
        s.setPeerVersion(c.version);
        reg->writeToStream(s);
        s.flush();
        EXPECT_EQ(s.bytes(), c.expected) << c.version;
    }
}

TEST_F(GregisterStreamTest, MessagesPerPeerVersion) {
    gregister* reg = pump();
    const std::vector<uint8_t> name = nameBytes("Pump");
    TestConnection v600(600), v519(519), v515(515);
    clients.connections = {&v600, &v519, &v515};

    reg->setAutoMasked(true);
    EXPECT_EQ(v600.take(), cat({bytes({10}), name, bytes({1, 0})}));
    v519.take();
    EXPECT_EQ(v515.take(), cat({bytes({10}), name, bytes({1})}));
    // Released: invalid again, so an old peer gets no validity message.
    reg->setAutoMasked(false);
    EXPECT_EQ(v515.take(), cat({bytes({10}), name, bytes({0})}));
    EXPECT_EQ(v600.take(), cat({bytes({10}), name, bytes({0, 1})}));
    setAlarmField(*reg, &galarmState::invalid, 0);
    reg->setInternalMasked(true);
    reg->setInternalMasked(false);  // an internal mask whose source needs no refresh stays valid
    EXPECT_EQ(v515.take(), cat({bytes({10}), name, bytes({1}), bytes({10}), name, bytes({0, 8}), name, bytes({0})}));
    EXPECT_EQ(v600.take(), cat({bytes({10}), name, bytes({1, 0}), bytes({10}), name, bytes({0, 0})}));
    v519.take();

    // Hidden goes only to peers of 519 and later.
    reg->setHidden(true);
    EXPECT_EQ(v519.take(), cat({bytes({82}), name, bytes({1})}));
    EXPECT_TRUE(v515.take().empty());
    v600.take();

    // The flags message: user mask, [hidden], other masks, the alarm-state record.
    gmemoryStream s600, s515;
    s515.setPeerVersion(515);
    reg->writeFlagsMessage(s600);
    reg->writeFlagsMessage(s515);
    s600.flush();
    s515.flush();
    EXPECT_EQ(s600.bytes(), cat({bytes({11}), name, bytes({0, 1, 0, 0, 0, 1, 0})}));
    EXPECT_EQ(s515.bytes(), cat({bytes({11}), name, bytes({0, 0, 0, 0, 1, 0})}));

    // A new value: message 6 carries the alarm-state record (no bistate payload).
    reg->getBistateSupplement()->setState(1, 0, 1);
    EXPECT_EQ(v600.take(), cat({bytes({6}), name, bytes({0, 1, 2, 0})}));
    reg->acknowledge();
    EXPECT_EQ(v600.take(), cat({bytes({7}), name, bytes({0, 1, 1, 1})}));
}

// Every data link of a register gets the change whole, whatever the others are: a link of
// another version, one whose writes fail (it alone is closed), one that no longer follows
// the register, and a connection that is not a data link.
TEST_F(GregisterStreamTest, EachDataLinkGetsTheChange) {
    gregister* reg = pump();
    const int link = gregisterClientConnection::dataLink;
    TestConnection v600(600, link), v515(515, link), broken(600, link), gone(600, link), running(600);
    broken.failing = 1;
    gregisterSubscription first(&v600, reg), second(&broken, reg), third(&v515, reg), fourth(&gone, reg),
        fifth(&running, reg);
    for (gregisterSubscription* s : {&first, &second, &third, &fourth, &fifth}) reg->addSubscription(*s);
    reg->removeSubscription(fourth);
    reg->notifyChanged();
    const std::vector<uint8_t> value = cat({bytes({6}), nameBytes("Pump"), bytes({0})});
    EXPECT_EQ(v600.take(), value);
    EXPECT_EQ(v515.take(), value);
    EXPECT_EQ(broken.closes, 1);
    EXPECT_TRUE(gone.take().empty());
    EXPECT_TRUE(running.take().empty());
    for (gregisterSubscription* s : {&first, &second, &third, &fifth}) reg->removeSubscription(*s);
    reg->notifyChanged();
    EXPECT_TRUE(v600.take().empty());
}

// A burst of changes made on the executor reaches every data link complete and in order, in
// one write per link, or a few when the burst is more than a batch holds at once; a link
// whose connection ends within the burst gets nothing after its end.
TEST_F(GregisterStreamTest, BurstOnTheExecutorReachesEachLinkInFewWrites) {
    gregister* reg = define("DIGITAL_REG", "Mode", {"LEVEL NONE"});
    ASSERT_NE(reg, nullptr);
    auto* digital = static_cast<gdigitalSupplement*>(reg->getSupplement());
    const int link = gregisterClientConnection::dataLink;
    for (uint32_t burst : {300u, 6000u}) {
        SCOPED_TRACE(burst);
        TestConnection v600(600, link), v515(515, link), ending(600, link);
        std::vector<std::shared_ptr<gdataLinkOutput>> outputs;
        std::vector<std::unique_ptr<gregisterSubscription>> subscriptions;
        for (TestConnection* c : {&v600, &v515, &ending}) {
            outputs.push_back(std::make_shared<gdataLinkOutput>(*c));
            subscriptions.push_back(std::make_unique<gregisterSubscription>(c, reg, outputs.back().get()));
            reg->addSubscription(*subscriptions.back());
        }
        gworkQueue::instance().post(new RunOnExecutor([&] {
            for (uint32_t i = 1; i <= burst; ++i) digital->setValue(i, 1);
            reg->removeSubscription(*subscriptions[2]);
            outputs[2]->detach();
        }),
                                    gworkQueue::posting::waitUntilRun);
        drain();

        std::vector<uint8_t> expected;
        for (uint32_t i = 1; i <= burst; ++i) {
            const std::vector<uint8_t> one = cat({bytes({6}), nameBytes("Mode"),
                                                  bytes({static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                                                         static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)})});
            expected.insert(expected.end(), one.begin(), one.end());
        }
        for (TestConnection* c : {&v600, &v515}) {
            const int32_t writes = c->stream.rawWrites();
            EXPECT_EQ(c->take(), expected);
            EXPECT_GE(writes, 1);
            EXPECT_LE(writes, static_cast<int32_t>(expected.size() / gdataLinkOutput::maxGatheredBytes) + 1);
        }
        const std::vector<uint8_t> beforeEnd = ending.take();
        EXPECT_LT(beforeEnd.size(), expected.size());
        EXPECT_TRUE(std::equal(beforeEnd.begin(), beforeEnd.end(), expected.begin()));
        for (int i = 0; i < 2; ++i) reg->removeSubscription(*subscriptions[static_cast<size_t>(i)]);
    }
}

// The executor hands a burst of changes for many links over and goes on while one link's
// connection is held by another writer: it never writes to a link itself. Once the connection
// is free, every link has every change, in order.
TEST_F(GregisterStreamTest, TheExecutorNeverWaitsForADataLinksConnection) {
    gregister* reg = define("DIGITAL_REG", "Level", {"LEVEL NONE"});
    ASSERT_NE(reg, nullptr);
    auto* digital = static_cast<gdigitalSupplement*>(reg->getSupplement());
    constexpr size_t linkCount = 40;
    constexpr uint32_t burst = 500;
    std::vector<std::unique_ptr<TestConnection>> connections;
    std::vector<std::shared_ptr<gdataLinkOutput>> outputs;
    std::vector<std::unique_ptr<gregisterSubscription>> subscriptions;
    for (size_t i = 0; i < linkCount; ++i) {
        connections.push_back(std::make_unique<TestConnection>(600, gregisterClientConnection::dataLink));
        outputs.push_back(std::make_shared<gdataLinkOutput>(*connections.back()));
        subscriptions.push_back(std::make_unique<gregisterSubscription>(connections.back().get(), reg, outputs.back().get()));
        reg->addSubscription(*subscriptions.back());
    }
    TestConnection& held = *connections[linkCount / 2];
    ASSERT_EQ(held.mutex.lock(gtimeout::infinite), 1);
    gworkQueue::instance().post(new RunOnExecutor([&] {
        for (uint32_t i = 1; i <= burst; ++i) digital->setValue(i, 1);
    }));
    // Queued behind the burst and the end of its batch.
    std::atomic<bool> after{false};
    std::thread poster([&] {
        gworkQueue::instance().post(new RunOnExecutor([] {}), gworkQueue::posting::waitUntilRun);
        after.store(true);
    });
    const bool executorWentOn = platform::eventually([&] { return after.load(); });
    held.mutex.release();
    poster.join();
    EXPECT_TRUE(executorWentOn);
    drain();

    std::vector<uint8_t> expected;
    for (uint32_t i = 1; i <= burst; ++i) {
        const std::vector<uint8_t> one =
            cat({bytes({6}), nameBytes("Level"),
                 bytes({static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                        static_cast<uint8_t>(i)})});
        expected.insert(expected.end(), one.begin(), one.end());
    }
    for (auto& c : connections) EXPECT_EQ(c->take(), expected);
    for (auto& s : subscriptions) reg->removeSubscription(*s);
}

// A change made on another thread while the executor's batch still holds an older change for
// the link goes out after it: the link ends with the register's last value.
TEST_F(GregisterStreamTest, AChangeOffTheExecutorFollowsTheBatchThatHoldsAnOlderOne) {
    gregister* reg = define("DIGITAL_REG", "Mode", {"LEVEL NONE"});
    ASSERT_NE(reg, nullptr);
    auto* digital = static_cast<gdigitalSupplement*>(reg->getSupplement());
    TestConnection client(600, gregisterClientConnection::dataLink);
    auto output = std::make_shared<gdataLinkOutput>(client);
    gregisterSubscription subscription(&client, reg, output.get());
    reg->addSubscription(subscription);
    gworkQueue::instance().post(new RunOnExecutor([&] {
        digital->setValue(1, 1);  // gathered: the batch ends after this item
        std::thread([&] { digital->setValue(2, 1); }).join();
    }),
                                gworkQueue::posting::waitUntilRun);
    drain();
    auto change = [](uint8_t value) { return cat({bytes({6}), nameBytes("Mode"), bytes({0, 0, 0, value})}); };
    EXPECT_EQ(client.take(), cat({change(1), change(2)}));
    reg->removeSubscription(subscription);
}

// A change made on another thread after the executor handed its batch over, while the writer
// still holds that batch (it waits for another link's connection first), goes out after the
// batch's older change: through the executor, without waiting, while the queue runs; after
// the writer is done with the batch while the queue is stopped.
TEST_F(GregisterStreamTest, AChangeOffTheExecutorFollowsTheBatchTheWriterStillHolds) {
    gregister* first = define("DIGITAL_REG", "First", {"LEVEL NONE"});
    gregister* mode = define("DIGITAL_REG", "Mode", {"LEVEL NONE"});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(mode, nullptr);
    TestConnection held(600, gregisterClientConnection::dataLink), client(600, gregisterClientConnection::dataLink);
    auto heldOutput = std::make_shared<gdataLinkOutput>(held);
    auto output = std::make_shared<gdataLinkOutput>(client);
    gregisterSubscription heldSubscription(&held, first, heldOutput.get()), subscription(&client, mode, output.get());
    first->addSubscription(heldSubscription);
    mode->addSubscription(subscription);
    auto setValue = [](gregister* reg, uint32_t value) {
        static_cast<gdigitalSupplement*>(reg->getSupplement())->setValue(value, 1);
    };
    auto change = [](uint8_t value) { return cat({bytes({6}), nameBytes("Mode"), bytes({0, 0, 0, value})}); };
    for (const bool queueStopped : {false, true}) {
        SCOPED_TRACE(queueStopped ? "queue stopped" : "queue running");
        const uint8_t older = queueStopped ? 3 : 1;
        // The writer takes the held link first, so the batch's change for the client waits.
        ASSERT_EQ(held.mutex.lock(gtimeout::infinite), 1);
        gworkQueue::instance().post(new RunOnExecutor([&] {
            setValue(first, older);
            setValue(mode, older);
        }),
                                    gworkQueue::posting::waitUntilRun);
        // The batch's end has run: the batch is the writer's.
        gworkQueue::instance().post(new RunOnExecutor([] {}), gworkQueue::posting::waitUntilRun);
        if (queueStopped) gworkQueue::instance().stop();
        std::atomic<bool> made{false};
        std::thread changer([&] {
            setValue(mode, older + 1);
            made.store(true);
        });
        if (queueStopped) {
            EXPECT_FALSE(platform::eventually([&] { return made.load(); }, std::chrono::milliseconds(200)));
        } else {
            EXPECT_TRUE(platform::eventually([&] { return made.load(); }));
        }
        held.mutex.release();
        changer.join();
        if (queueStopped) {
            gworkQueue::instance().drain();
            gworkQueue::instance().start();
        }
        drain();
        EXPECT_EQ(client.take(), cat({change(older), change(static_cast<uint8_t>(older + 1))}));
    }
    first->removeSubscription(heldSubscription);
    mode->removeSubscription(subscription);
}

TEST_F(GregisterStreamTest, NameMessageCarriesTheShownName) {
    gregister* reg = pump();
    TestConnection client(600);
    clients.connections = {&client};
    reg->storeUserName(gstr("Booster"));
    EXPECT_EQ(client.take(), cat({bytes({35}), nameBytes("Pump"), nameBytes("Booster")}));
    reg->revertUserName();
    EXPECT_EQ(client.take(), cat({bytes({35}), nameBytes("Pump"), nameBytes("Main pump")}));
}

TEST_F(GregisterStreamTest, LocalRegistersAndFailingClients) {
    gregister* hidden = bistate("Secret", {"LOCAL YES", "LEVEL ALARM"});
    setAlarmField(*hidden, &galarmState::invalid, 0);
    TestConnection first(600), second(600), third(600), link(600, gregisterClientConnection::dataLink);
    clients.connections = {&first, &second, &third};
    gregisterSubscription subscription(&link, hidden);
    hidden->addSubscription(subscription);
    hidden->setMaskedByUser(true, gregister::tell::everyone);
    EXPECT_TRUE(first.take().empty());
    gmemoryStream body;
    hidden->writeToStream(body);
    body.flush();
    EXPECT_TRUE(body.bytes().empty());
    // A data link still follows it; masked wins over invalid.
    setAlarmField(*hidden, &galarmState::invalid, 1);
    hidden->notifyChanged();
    EXPECT_EQ(link.take(), cat({bytes({9}), nameBytes("Secret"), bytes({9}), nameBytes("Secret")}));
    hidden->removeSubscription(subscription);

    // One broken client is closed; the others still get the message.
    gregister* reg = pump();
    second.failing = 1;
    reg->setMaskedByUser(true, gregister::tell::everyone);
    EXPECT_EQ(first.take(), cat({bytes({9}), nameBytes("Pump"), bytes({1})}));
    EXPECT_EQ(third.take(), cat({bytes({9}), nameBytes("Pump"), bytes({1})}));
    EXPECT_EQ(second.closes, 1);
    EXPECT_EQ(second.state, gregisterClientConnection::closed);
}

TEST_F(GregisterStreamTest, DataLinkUpdateAndValue) {
    gregister* reg = pump();
    TestConnection link(600, gregisterClientConnection::dataLink);
    reg->getBistateSupplement()->setState(1, 0, 1);
    reg->writeDataLinkUpdate(link);
    EXPECT_EQ(link.take(), cat({bytes({6}), nameBytes("Pump"), bytes({1})}));
    reg->setValidity(true, gregister::tell::quietly);
    reg->writeDataLinkUpdate(link);
    EXPECT_EQ(link.take(), cat({bytes({8}), nameBytes("Pump")}));
}

TEST_F(GregisterStreamTest, MirrorReadsTheStationBodyAndMessages) {
    gregister* served = pump();
    gmemoryStream wire;
    served->writeToStream(wire);
    wire.flush();

    // The mirror lives in a table of its own.
    gregister mirror;
    mirror.name.assign("Pump");
    uint8_t format = 0;
    wire.readByte(format);
    gstr name;
    name.readFrom(wire);
    mirror.readFromStream(wire, format);
    EXPECT_EQ(mirror.getClass(), &gobjectKind::bistateRegister());
    EXPECT_EQ(mirror.title, "Main pump");
    EXPECT_EQ(mirror.level(), 3);
    EXPECT_EQ(glatch(mirror.latch()), glatch::armed);
    EXPECT_EQ(wire.remaining(), 0u);

    // A record of another class for an existing mirror breaks the protocol.
    gmemoryStream other(cat({nameBytes("T"), bytes({2, 0, 1, 1, 0, 1})}));
    EXPECT_THROW(
        {
            try {
                mirror.readFromStream(other, 3);
            } catch (const fsocketError& e) {
                EXPECT_EQ(e.code(), fsocketError::protocolError);
                throw;
            }
        },
        fsocketError);
    EXPECT_EQ(mirror.level(), 3);  // a refused record changes nothing
    gregister fresh;
    gmemoryStream badClass(cat({nameBytes("T"), bytes({2, 0, 1, 1, 0, 4})}));
    EXPECT_THROW(fresh.readFromStream(badClass, 3), fsocketError);
    gmemoryStream badLevel(cat({nameBytes("T"), bytes({7, 0, 1, 1, 0, 0})}));
    EXPECT_THROW(fresh.readFromStream(badLevel, 3), fsocketError);

    // Messages: an old peer's code 10 leaves the mirror invalid until a code 8.
    ListenerRecorder listener;
    gregisterListenerNode node;
    node.listener = &listener;
    mirror.addListener(&node);
    gmemoryStream old(bytes({0, 0}));
    old.setPeerVersion(515);
    setAlarmField(mirror, &galarmState::invalid, 0);
    mirror.receiveMessage(old, 10);
    EXPECT_EQ(mirror.invalid(), 1);
    mirror.receiveMessage(old, 8);
    EXPECT_EQ(mirror.invalid(), 0);
    gmemoryStream alarm(bytes({0, 1, 2, 0}));
    galarmSoundFlag = 0;
    mirror.readAlarmState(alarm);
    EXPECT_TRUE(mirror.isActive());
    EXPECT_EQ(listener.blinking, 1);
    EXPECT_EQ(galarmSoundFlag.load(), 1);
    gmemoryStream renamed(nameBytes("Booster"));
    mirror.receiveMessage(renamed, 35);
    EXPECT_EQ(mirror.displayName(), "Booster");
    EXPECT_EQ(listener.refreshes, 1);
    // Bytes a peer has no business sending.
    gmemoryStream badLatch(bytes({0, 1, 9, 0}));
    EXPECT_THROW(mirror.readAlarmState(badLatch), fsocketError);
    gmemoryStream units(bytes({0}));
    EXPECT_THROW(mirror.receiveMessage(units, 79), fsocketError);
    mirror.removeListener(&node);
}

TEST_F(GregisterStreamTest, SendAllStatesWithLogRecords) {
    gregister* reg = pump();
    reg->getBistateSupplement()->setState(1, 0, 1);
    gregister* quiet = bistate("Quiet", {"LEVEL ALARM"});
    quiet->setMaskedByUser(true, gregister::tell::quietly);
    TestConnection client(600);
    gregister::sendAllStates(client, 1, 0);
    gmemoryStream in(client.take());
    int flags = 0, records = 0;
    std::vector<std::string> texts;
    while (in.remaining() > 0) {
        uint8_t code = 0;
        in.readByte(code);
        if (code == 11) {
            ++flags;
            gstr n;
            n.readFrom(in);
            uint8_t b;
            for (int i = 0; i < 7; ++i) in.readByte(b);
        } else {
            ASSERT_EQ(code, 12);
            ++records;
            uint8_t kind, window;
            in.readByte(kind);
            in.readByte(window);
            int32_t v;
            for (int i = 0; i < 6; ++i) in.readInt32(v);
            gstr text;
            text.readFrom(in);
            texts.push_back(std::string(text.view()));
        }
    }
    EXPECT_EQ(flags, 2);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Main pump alarm", "Quiet masked"}));

    // Only alarms: the masked register sends no record.
    gregister::sendAllStates(client, 1, 1);
    gmemoryStream only(client.take());
    EXPECT_NE(only.text().find("Main pump alarm"), std::string::npos);
    EXPECT_EQ(only.text().find("Quiet masked"), std::string::npos);
}


// A register edit holds the register mutex and, when it ends, sends to the clients; the
// initial states sent to a new client compose their log texts under that same mutex. The
// connection must not be held while waiting for it, or the two threads wait forever.
TEST_F(GregisterStreamTest, SendAllStatesDoesNotHoldTheConnectionWhileAnEditHoldsTheRegister) {
    gregister* reg = pump();
    reg->getBistateSupplement()->setState(1, 0, 1);
    TestConnection client(600);
    std::atomic<int> editLocked{0}, releaseEdit{0}, connectionFree{-1};
    std::thread edit([&] {
        reg->lock();
        editLocked = 1;
        while (!releaseEdit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The edit's end reaches the connection while it still holds the register.
        int got = client.connectionMutex().lock(gtimeout(2000));
        if (got) client.connectionMutex().release();
        connectionFree = got;
        reg->dataMutex().release();
    });
    while (!editLocked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread server([&] { gregister::sendAllStates(client, 1, 0); });
    // The server waits for the register that the edit holds.
    const bool serverWaits = platform::eventually([&] { return reg->dataMutex().handle().waiterCount() == 1; });
    releaseEdit = 1;
    edit.join();
    server.join();
    ASSERT_TRUE(serverWaits);
    EXPECT_EQ(connectionFree.load(), 1);
    EXPECT_NE(gmemoryStream(client.take()).text().find("Main pump alarm"), std::string::npos);
}

// Operators edit registers of every class (the edit holds the register mutex and sends to
// the clients when it ends) while the executor sends new values to the same clients and
// the server sends every state to a client that has just connected. No two of them may
// wait for each other.
TEST_F(GregisterStreamTest, EditsValuesAndInitialStatesNeverWaitForEachOther) {
    gregister* analogReg = define("ANALOG_REG", "Flow", {"SET_TITLE YES", "SET_UNITS YES", "SET_DECIMALS YES"});
    gregister* digitalReg = define("DIGITAL_REG", "Mode", {"SET_TITLE YES"});
    gregister* stringReg = define("STRING_REG", "Text", {"SET_TITLE YES"});
    gregister* bistateReg = bistate("Pump", {"SET_TITLE YES", "SET_POLARITY YES"});
    ASSERT_TRUE(analogReg && digitalReg && stringReg && bistateReg);
    auto* analogSupplement = static_cast<ganalogSupplement*>(analogReg->getSupplement());
    auto* digitalSupplement = static_cast<gdigitalSupplement*>(digitalReg->getSupplement());
    auto* stringSupplement = static_cast<gstringSupplement*>(stringReg->getSupplement());
    gbistateSupplement* bistateSupplement = bistateReg->getBistateSupplement();
    drain();  // the masks the definitions posted
    TestConnection first(600), second(515);
    clients.connections = {&first, &second};
    gregister* const all[] = {analogReg, digitalReg, stringReg, bistateReg};

    constexpr int rounds = 25;
    auto edits = [&] {
        for (int i = 0; i < rounds; ++i) {
            gstr name(i % 2 ? "Odd" : "Even");
            for (gregister* reg : all) {
                reg->lock();
                reg->setUserName(name);
                if (reg == analogReg) {
                    analogSupplement->setDecimals(i % 4);
                    analogSupplement->setUnits(gstr(i % 2 ? "l/s" : "m3/h"));
                }
                if (reg == bistateReg) bistateSupplement->setPolarity(i % 2);
                reg->unlock();
            }
        }
    };
    auto values = [&] {
        for (int i = 0; i < rounds; ++i) {
            gworkQueue::instance().post(new RunOnExecutor([&, i] {
                analogSupplement->setAllValues(i, 0, 1);
                digitalSupplement->setValue(static_cast<uint32_t>(i), 1);
                gstr text(i % 2 ? "odd" : "even");
                stringSupplement->setValue(text, 1);
                bistateSupplement->setState(i % 2, 1, 1);
            }), gworkQueue::posting::waitUntilRun);
        }
    };
    auto initialStates = [&] {
        for (int i = 0; i < rounds; ++i) gregister::sendAllStates(first, 1, 0);
    };
    runTogether("EditsValuesAndInitialStatesNeverWaitForEachOther", {edits, values, initialStates});
    drain();

    // Every edit and every value arrived, and both clients were served.
    EXPECT_FALSE(first.take().empty());
    EXPECT_FALSE(second.take().empty());
    EXPECT_EQ(analogSupplement->getDecimals(), (rounds - 1) % 4);
    std::vector<double> last;
    std::vector<int8_t> flags;
    analogSupplement->getValues(last, flags);
    EXPECT_EQ(last, std::vector<double>{rounds - 1});
    EXPECT_EQ(digitalSupplement->getValue(), static_cast<uint32_t>(rounds - 1));
}

}  // namespace
