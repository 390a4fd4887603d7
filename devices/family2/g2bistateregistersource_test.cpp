/*
 * Loads a driver, a port and a device as text, adds bistate registers bound to the device's
 * objects and checks the result and line the loader gives for each register text, then how
 * condition and validity follow the object. The second test sets the object's state directly, on
 * the executor, in place of device replies.
 */
#include "devices/family2/g2bistateregistersource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "devices/family2/family2_station_test.h"
#include "registers/gregister.h"

namespace {

const std::string bistateDriverText =
    "G2DRIVER Proto\n"
    "CR_TEMPLATE Ask\nBUFFER_SIZE 64\nDELAY 1\n"
    "RESPONSE_ELEMENT STRING VALUE\nNAME Text\nPATTERN .+\nEND\n"
    "END\n"
    "COMMAND A\nCR_TEMPLATE Ask\nEND\n"
    "OBJECT Run, BISTATE\nSOURCE BISTATE\nDATA A, Text\nON_STRING ON\nOFF_STRING OFF\nEND\nEND\n"
    "OBJECT Count, DIGITAL\nSOURCE DIGITAL NUMBER\nDATA A, Text\nTYPE DECIMAL\nWIDTH 0\nEND\nEND\n"
    "END\n"
    "PORT P1\n" +
    std::string(g2stationTestPortLines) + "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n";

// A bistate register following an object of Dev, with lines of its own before the binding.
std::string followingRegister(const char* name, const char* object, const std::string& ownLines = "") {
    // The three ENDs close the DEVICE block, the SOURCE block and the register, in that order;
    // ownLines starts at the register's fourth line.
    return std::string("BISTATE_REG ") + name + "\nLEVEL STATUS\nSOURCE BISTATE\n" + ownLines +
           "DEVICE P1, Dev\nDRIVER Proto\nOBJECT " + object + "\nEND\nEND\nEND\n";
}

gregister* bistateRegisterNamed(const char* name) { return static_cast<gregister*>(localRegisterTable().find(gstr(name))); }

class BistateObjectSource : public g2stationTest {};

TEST_F(BistateObjectSource, LoaderResults) {
    // The line of BISTATE_REG: the newlines of the driver text plus one. With the digital object,
    // OBJECT is at first + 5, the DEVICE block ends at first + 6, and the refusal comes at first +
    // 7, where the source ends.
    const int32_t first = 1 + static_cast<int32_t>(std::count(bistateDriverText.begin(), bistateDriverText.end(), '\n'));
    expectLoads({
        {bistateDriverText + followingRegister("r", "Run", "INVERT NO\n"), gloadOk, 0, "all its lines"},
        {bistateDriverText + followingRegister("r", "Count"), gloadInvalidObject, first + 7, "a digital object"},
        {bistateDriverText + followingRegister("r", "Run", "MASK 1\n"), gloadUnknownKeyword, first + 3, "a bit mask"},
        {bistateDriverText + followingRegister("r", "Run", "INVERT YES\nINVERT NO\n"), gloadGivenTwice, first + 4,
         "INVERT twice"},
        {bistateDriverText + "BISTATE_REG r\nSOURCE BISTATE\nEND\nEND\n", gloadInvalidObject, first + 2, "no device"},
    });
}

// ON while the object holds an ON state; INVERT YES turns that round; the loss of the
// object's value makes the registers invalid.
TEST_F(BistateObjectSource, RegistersFollowTheObjectsState) {
    loadStarted(bistateDriverText + followingRegister("plain", "Run") + followingRegister("inverted", "Run", "INVERT YES\n"));
    g2serialDevice* dev = device("P1", "Dev");
    ASSERT_NE(dev, nullptr);
    g2driverObjectValue& run = cellOf(*dev, "Run");
    gregister* plain = bistateRegisterNamed("plain");
    gregister* inverted = bistateRegisterNamed("inverted");
    EXPECT_EQ(plain->invalid(), 1);

    const int ticks[][3] = {{1, 1, 0}, {0, 0, 1}, {1, 1, 0}};  // object state, plain, inverted
    for (const auto& t : ticks) {
        // onExecutor waits until the work has run, so the lambda may capture by reference and the
        // registers can be read right after it.
        onExecutor([&] { run.setState(nullptr, t[0], true); });
        EXPECT_EQ(plain->invalid(), 0);
        EXPECT_EQ(plain->condition(), t[1]) << "object " << t[0];
        EXPECT_EQ(inverted->condition(), t[2]) << "object " << t[0];
    }

    onExecutor([&] { run.loseValue(nullptr); });
    // A lost value is not an OFF state: INVERT does not touch validity, so both registers turn
    // invalid.
    EXPECT_EQ(plain->invalid(), 1);
    EXPECT_EQ(inverted->invalid(), 1);
}

}  // namespace
