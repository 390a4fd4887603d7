#include "foundation/gregistrykey.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/testfilesize.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"

namespace {

// Each test gets a registry of its own.
class RegistryKeyTest : public ::testing::Test {
protected:
    platform::TestHome home{"orvant-regkey"};
};

TEST_F(RegistryKeyTest, ReadsFallBackToTheDefaultOnAnyMismatch) {
    gregistryKey key("Settings");
    EXPECT_EQ(key.path(), "SOFTWARE\\Orvant Communications Inc.\\ORVANT\\Settings");
    EXPECT_EQ(key.exists(), 0);
    EXPECT_EQ(key.readInt("LogFileSize", 2048), 2048);

    key.writeInt("LogFileSize", -5);
    key.writeString("LogFile", "station.log");
    EXPECT_EQ(key.exists(), 1);
    EXPECT_EQ(gregistryKey().exists(), 1);  // the whole path was created
    EXPECT_EQ(key.readInt("LogFileSize", 0), -5);
    EXPECT_EQ(key.readString("LogFile", "x"), "station.log");
    // The other type reads as the default.
    EXPECT_EQ(key.readInt("LogFile", 7), 7);
    EXPECT_EQ(key.readString("LogFileSize", "d"), "d");
    EXPECT_EQ(key.binarySize("LogFile"), -1);
    EXPECT_TRUE(key.readString("Missing", nullptr).isNull());

    // Another root is another tree.
    EXPECT_EQ(gregistryKey("Settings", gregistryKey::currentUser).readInt("LogFileSize", 1), 1);
}

TEST_F(RegistryKeyTest, StringsUpTo260CharactersRead) {
    gregistryKey key("Settings");
    std::string s260(260, 'a'), s261(261, 'b');
    key.writeString("A", s260.c_str());
    key.writeString("B", s261.c_str());
    EXPECT_EQ(key.readString("A", "default").length(), 260);
    EXPECT_EQ(key.readString("B", "default"), "default");
}

TEST_F(RegistryKeyTest, BinaryValues) {
    gregistryKey key("Register Data\\s.stn\\R1");
    EXPECT_EQ(key.binarySize("V"), -1);
    key.writeBinary("E", nullptr, 0);
    EXPECT_EQ(key.binarySize("E"), 0);
    key.writeBinary("V", "\x01\x00\x02", 3);
    EXPECT_EQ(key.binarySize("V"), 3);
    char buf[3] = {};
    EXPECT_EQ(key.readBinary("V", buf, 2), -1);  // does not fit
    EXPECT_EQ(key.readBinary("V", buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), std::string("\x01\x00\x02", 3));
    EXPECT_EQ(key.hasValue("V"), 1);
    key.deleteValue("V");
    EXPECT_EQ(key.hasValue("V"), 0);
    gregistryKey("No\\Such\\Key").deleteValue("V");  // nothing happens
    EXPECT_EQ(key.deleteKey(), 0);
    EXPECT_EQ(key.exists(), 0);
}

}  // namespace

namespace {

// A name with a backslash is one part of a key path, never a key and its sub-key.
TEST_F(RegistryKeyTest, NamesStayOnePartOfTheirKey) {
    gstr path("Drivers\\");
    gregistryKey::appendKeyName(path, gstr("site.stn"));
    path.appendChar('\\');
    gregistryKey::appendKeyName(path, gstr("Rack\\1"));
    EXPECT_EQ(path.view(), "Drivers\\site.stn\\Rack/1");
    gregistryKey(path.c_str()).writeInt("Pump", 0);
    EXPECT_EQ(gregistryKey("Drivers\\site.stn\\Rack/1").readInt("Pump", 1), 0);
    EXPECT_EQ(gregistryKey("Drivers\\site.stn\\Rack").exists(), 0);
}

}  // namespace

namespace {

// A check made before a page's writes tells whether any failed since, and the system's reason;
// writes before it, and writes that were kept, do not count. The void writers stay silent.
TEST_F(RegistryKeyTest, AWriteCheckTellsOfTheWritesThatFailedSinceAndWhy) {
    const gregistryKey settings("Settings");
    settings.writeInt("Before", 1);
    const gregistryWriteCheck kept;
    settings.writeInt("Kept", 2);
    EXPECT_FALSE(kept.failed());
    EXPECT_EQ(kept.reason(), "");
    {
        platform::ScopedFileSizeLimit full(0);
        const gregistryWriteCheck check;
        settings.writeInt("Lost", 3);
        settings.writeString("AlsoLost", "x");
        // The store's thread meets the failures after the writes returned: the check knows
        // them once it has written, when it calls back.
        std::mutex toldMutex;
        std::optional<std::string> told;
        gregistryWriteCheck::whenWritten([check, &told, &toldMutex] {
            std::lock_guard<std::mutex> lock(toldMutex);
            told = check.failed() ? check.reason() : std::string("kept");
        });
        EXPECT_TRUE(platform::eventually([&] {
            std::lock_guard<std::mutex> lock(toldMutex);
            return told.has_value();
        }));
        std::lock_guard<std::mutex> lock(toldMutex);
        EXPECT_EQ(told.value_or(""), std::strerror(EFBIG));
        EXPECT_TRUE(check.failed());
        EXPECT_EQ(check.reason(), std::strerror(EFBIG));
        EXPECT_TRUE(kept.failed());
    }
    // A value the file did not keep does not read either.
    EXPECT_EQ(settings.readInt("Lost", -1), -1);
    const gregistryWriteCheck after;
    settings.writeInt("Again", 4);
    EXPECT_FALSE(after.failed());
    EXPECT_EQ(settings.readInt("Again", -1), 4);
}

}  // namespace
