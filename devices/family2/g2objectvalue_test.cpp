#include "devices/family2/g2objectvalue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/family2/family2_test_support.h"
#include "devices/family2/g2command.h"
#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/gdeviceservices.h"
#include "registers/gregisterservices.h"
#include "station/gkeyword.h"

namespace {

// Writes down what a cell tells it, in order.
class Recorder : public g2objectReader, public g2valueRelay, public g2objectValueListener {
public:
    void attachedTo(g2objectValues&, g2driverObjectValue* c) override { cell = c; }
    void valueChanged(g2driverObjectValue&) override { log += "C"; }
    void autoMasked(g2driverObjectValue&, bool masked) override { log += masked ? "M1" : "M0"; }
    void dataLost(g2driverObjectValue&) override { log += "L"; }

    void changed(g2driverObjectValue& c, const g2serialTransaction*) override {
        log += "r";
        if (setAgain) c.setInteger(nullptr, c.integer() + 100, true);
    }
    void dataLost(g2driverObjectValue&, const g2serialTransaction*) override { log += "l"; }
    void autoMasked(g2driverObjectValue&, const g2serialTransaction*, bool masked) override {
        log += masked ? "m1" : "m0";
    }

    void valueSet(g2driverObjectValue&, const g2serialTransaction*) override { log += "t"; }

    // What was told since the last call.
    std::string take() {
        std::string out;
        out.swap(log);
        return out;
    }

    std::string log;
    g2driverObjectValue* cell = nullptr;
    bool setAgain = false;
};

class ObjectValues : public ::testing::Test {
protected:
    void SetUp() override {
        stationKeywordTable();
        gregisterInstallKinds();
        gdevicesInstallKinds();
    }

    // A record built for an object of that kind (with an Ch parameter when asked).
    void build(int32_t kind, int32_t elements = 1, bool parameter = false) {
        object.valueKind = kind;
        object.elements = elements;
        if (parameter) {
            ASSERT_EQ(object.parameters.parseDefinition(gstr("Ch, DIGITAL"), 2, 0), 0);
        }
        record.listener = &listener;
        record.build(device, object);
    }
    // A cell with every kind of follower attached.
    g2driverObjectValue& followed() {
        jhashParameterValues none;
        g2driverObjectValue& cell = *record.findOrCreate(none);
        cell.addRelay(relay);
        record.registerReader(reader, none);
        return cell;
    }
    static jhashParameterValues channel(uint32_t n) { return g2digitalValues("Ch", n); }

    // What the listener, the relays and the readers were told since the last call.
    std::string told() { return listener.take() + relay.take() + reader.take(); }

    g2serialDevice device;
    g2driverObject object;
    g2objectValues& record = device.objectValues.instance(gstr("Level"));
    Recorder listener, relay, reader;
};

// Each setter tells the listener, the relays and the readers once per real change, and
// the first value is a change even when it equals the cell's initial zero.
TEST_F(ObjectValues, NotifyOncePerRealChange) {
    build(g2driverObject::kindDigital);
    g2driverObjectValue& cell = followed();
    cell.setInteger(nullptr, 0, true);
    EXPECT_EQ(told(), "trC");
    cell.setInteger(nullptr, 0, true);
    EXPECT_EQ(told(), "");
    cell.setInteger(nullptr, 5, false);  // not from a reply: the listener is not told
    EXPECT_EQ(told(), "rC");
    EXPECT_EQ(cell.integer(), 5u);

    cell.setState(nullptr, 1, true);
    EXPECT_EQ(told(), "trC");
    cell.setState(nullptr, 3, true);  // only the lowest bit counts
    EXPECT_EQ(told(), "");

    gstr same("abc"), other("abc");
    cell.setString(nullptr, same, true);
    EXPECT_TRUE(same.isNull());  // the cell took the text over
    EXPECT_EQ(told(), "trC");
    cell.setString(nullptr, other, true);
    EXPECT_EQ(other.view(), "abc");  // equal: the caller keeps it
    EXPECT_EQ(told(), "");
    EXPECT_EQ(cell.text().view(), "abc");

    // Losing the value tells everyone once; the next value is a change again.
    cell.loseValue(nullptr);
    cell.loseValue(nullptr);
    EXPECT_EQ(told(), "tlL");
    EXPECT_FALSE(cell.hasValue());
    cell.setInteger(nullptr, 5, true);
    EXPECT_EQ(told(), "trC");
}

TEST_F(ObjectValues, NumberArrays) {
    build(g2driverObject::kindAnalog, 3);
    g2driverObjectValue& cell = followed();
    auto numbers = [&] {
        std::vector<double> v;
        std::vector<uint8_t> m;
        cell.numbers(v, m);
        return v;
    };
    cell.pushNumber(nullptr, 1.0, 0, true);  // no value yet: every element
    EXPECT_EQ(numbers(), (std::vector<double>{1, 1, 1}));
    cell.setNumberArrays(nullptr, {1, 2, 3}, {0, 0, 0}, true);
    cell.pushNumber(nullptr, 4.0, 0, true);
    EXPECT_EQ(numbers(), (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(reader.take(), "CCC");
    cell.setAllNumbers(nullptr, 4.0, 0, true);
    cell.pushNumber(nullptr, 4.0, 0, true);  // 4, 4, 4 and a new 4: no change
    EXPECT_EQ(reader.take(), "C");
    cell.setNumber(nullptr, 1, 4.0, 1, true);  // only the mark differs
    cell.setNumber(nullptr, 1, 4.0, 1, true);
    cell.setNumber(nullptr, 3, 9.0, 0, true);  // no such element
    EXPECT_EQ(reader.take(), "C");
    // Numbers compare bit for bit: -0.0 is another array than 0.0.
    cell.setAllNumbers(nullptr, 0.0, 0, true);
    cell.setNumberArrays(nullptr, {0.0, -0.0, 0.0}, {0, 0, 0}, true);
    EXPECT_EQ(reader.take(), "CC");
}

// Masked, suspended and disabled cells store their values but keep them from readers.
TEST_F(ObjectValues, MaskingAndDisabledDevices) {
    build(g2driverObject::kindDigital);
    g2driverObjectValue& cell = followed();
    cell.setInteger(nullptr, 1, true);
    (void)listener.take(), (void)relay.take(), (void)reader.take();

    cell.setAutoMask(nullptr, true);  // masking tells nobody: the cell is masked now
    EXPECT_EQ(relay.take() + reader.take(), "");
    cell.setInteger(nullptr, 2, true);
    EXPECT_EQ(listener.take() + relay.take() + reader.take(), "t");
    EXPECT_EQ(cell.integer(), 2u);
    cell.setAutoMask(nullptr, false);
    EXPECT_EQ(relay.take() + reader.take(), "m0M0");
    // Unmasked, the readers wait for a value they can trust (a register shows none it was
    // given while masked): the next one is told even when it is the value held, once.
    cell.setInteger(nullptr, 2, true);
    EXPECT_EQ(relay.take() + reader.take(), "rC");
    cell.setInteger(nullptr, 2, true);
    EXPECT_EQ(relay.take() + reader.take(), "");

    cell.setSuspended(nullptr, true);
    cell.setSuspended(nullptr, true);
    EXPECT_EQ(relay.take() + reader.take(), "m1M1");
    cell.setInteger(nullptr, 3, true);
    EXPECT_EQ(relay.take() + reader.take(), "");
    cell.setSuspended(nullptr, false);
    EXPECT_EQ(relay.take() + reader.take(), "m0M0");
    cell.setInteger(nullptr, 3, true);
    EXPECT_EQ(relay.take() + reader.take(), "rC");

    device.enabled.store(0);
    cell.setInteger(nullptr, 4, true);
    EXPECT_EQ(relay.take() + reader.take(), "r");
    cell.loseValue(nullptr);  // a lost value reaches the readers of a disabled device too
    EXPECT_EQ(relay.take() + reader.take(), "lL");
    device.enabled.store(1);

    cell.setInteger(nullptr, 5, true);
    (void)relay.take(), (void)reader.take();

    // The device's automatic mask reaches the readers through the tree; enabled again, the
    // device's next reading reaches them even when it is the value held.
    device.setAutoMasked(true);
    EXPECT_EQ(reader.take(), "M1");
    device.setAutoMasked(false);
    EXPECT_EQ(reader.take(), "M0");
    cell.setInteger(nullptr, 5, true);
    EXPECT_EQ(relay.take() + reader.take(), "rC");
}

// A relay that sets the cell again while it is told changes the value without a second
// round of messages.
TEST_F(ObjectValues, ChangeWhileNotifying) {
    build(g2driverObject::kindDigital);
    g2driverObjectValue& cell = followed();
    relay.setAgain = true;
    cell.setInteger(nullptr, 1, true);
    EXPECT_EQ(cell.integer(), 101u);
    EXPECT_EQ(relay.take(), "r");
    EXPECT_EQ(reader.take(), "CC");  // the readers of both values are told
}

// Readers registered before and after the tree is built reach the cell of their own
// parameter values; a combination met later starts from the template's state.
TEST_F(ObjectValues, TreeOfCombinations) {
    Recorder one, two, oneLater;
    jhashParameterValues first = channel(1), second = channel(2);
    record.registerReader(one, first);
    record.registerReader(two, second);
    EXPECT_FALSE(record.initialised());
    build(g2driverObject::kindDigital, 1, true);
    record.registerReader(oneLater, first);
    ASSERT_NE(one.cell, nullptr);
    EXPECT_EQ(one.cell, oneLater.cell);
    EXPECT_NE(one.cell, two.cell);
    EXPECT_EQ(record.find(first), one.cell);

    one.cell->setInteger(nullptr, 7, true);
    EXPECT_EQ(one.take() + oneLater.take() + two.take(), "CC");

    // find falls back to the template for a value never met and makes nothing; the
    // template's mask is carried into the cells cloned from it.
    jhashParameterValues third = channel(3);
    g2driverObjectValue* prototype = record.find(third);
    ASSERT_NE(prototype, nullptr);
    prototype->setAutoMask(nullptr, true);
    g2driverObjectValue* made = record.findOrCreate(third);
    ASSERT_NE(made, prototype);
    EXPECT_TRUE(made->isAutoMasked());
    EXPECT_FALSE(made->hasValue());
    EXPECT_EQ(record.findOrCreate(third), made);
}

// The delivering thread sets a cell while other threads read it and look up cells.
TEST_F(ObjectValues, ReadWhileSet) {
    build(g2driverObject::kindAnalog, 2, true);
    jhashParameterValues first = channel(1);
    g2driverObjectValue& cell = *record.findOrCreate(first);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<double> numbers;
        std::vector<uint8_t> marks;
        uint32_t n = 2;
        while (!done.load()) {
            cell.numbers(numbers, marks);
            EXPECT_EQ(numbers.size(), 2u);
            (void)cell.text(), (void)cell.integer(), (void)cell.state(), (void)cell.isUsable();
            EXPECT_NE(record.findOrCreate(channel(n++ % 50)), nullptr);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        cell.setNumberArrays(nullptr, {double(i), double(i)}, {0, 0}, true);
        gstr text(std::to_string(i).c_str());
        cell.setString(nullptr, text, true);
        cell.setInteger(nullptr, static_cast<uint32_t>(i), true);
        cell.setAutoMask(nullptr, i % 2 == 1);
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(cell.integer(), 1999u);
}

// One reply reaches a device's objects in the order of the device's table of objects,
// and their log lines follow that order: the table's 50 buckets fix it.
TEST_F(ObjectValues, AReplyReachesTheObjectsInTheTablesOrder) {
    struct orderSource : g2objectSource {
        explicit orderSource(std::string& seen) : seen(seen) {}
        int32_t valueType() const override { return typeDigital; }
        void deliver(g2objectValues& reached, const g2command&, const jhashParameterValues&, const char*,
                     const g2replyPositions*, const g2serialTransaction*) override {
            seen += std::string(reached.name.view()) + " ";
        }
        std::string& seen;
    };
    std::string seen;
    std::vector<std::unique_ptr<g2driverObject>> objects;
    for (const char* name : {"Flow", "Level", "Pressure", "Speed", "Temp", "Volts"}) {
        auto o = std::make_unique<g2driverObject>();
        o->name.assign(name);
        o->valueKind = g2driverObject::kindDigital;
        o->source = std::make_unique<orderSource>(seen);
        device.objectValues.instance(gstr(name)).build(device, *o);
        objects.push_back(std::move(o));
    }
    g2command command;
    jhashParameterValues none;
    g2deliverReply(device, command, none, nullptr, nullptr, nullptr);
    EXPECT_EQ(seen, "Temp Pressure Volts Level Speed Flow ");
}

}  // namespace
