/*
 * Checks the bytes that the peer protocol helpers put on the wire, and how error numbers and print
 * codes change for older peers. The wire tests write into a memory stream, flush it and compare
 * its bytes with a message built by hand through wire(). Argument entries are also read back from
 * the same stream, and counts out of range must end in a protocol error.
 */
#include "net/gpeerprotocol.h"

#include <gtest/gtest.h>

#include "foundation/gmemorystream.h"
#include "net/nettestsupport.h"

using namespace gpeer;
using nettest::wire;

namespace {

TEST(gpeerProtocol, ControlErrorNumbersForOldPeers) {
    // Whether a number goes out unchanged depends on the peer's version: at 509, 103 passes and
    // 120 becomes 73, while 510 gets 120 itself.
    struct {
        uint32_t version;
        uint8_t number, sent;
    } cases[] = {{509, 120, 73}, {509, 103, 103}, {510, 120, 120}, {600, 104, 104}, {501, 104, 73}};
    for (const auto& c : cases) {
        gmemoryStream s;
        s.setPeerVersion(c.version);
        writeControlError(s, 9, 3, gstr("P"), c.number);
        s.flush();
        EXPECT_EQ(s.bytes(), wire().b(32).i32(9).u32(3).str("P").b(c.sent).bytes) << c.version;
    }
}

TEST(gpeerProtocol, PrintCodeBelow511IsAMessage) {
    EXPECT_EQ(printCodeForPeer(42, 510), 13);
    EXPECT_EQ(printCodeForPeer(42, 511), 42);
    // 15 reaches the same peer unchanged, so the version alone does not cause the replacement.
    EXPECT_EQ(printCodeForPeer(15, 510), 15);
}

TEST(gpeerProtocol, ArgumentEntries) {
    // No values and an empty list differ on the wire: a count of -1 against 0.
    argumentEntry none;
    none.kind = 4;
    argumentEntry empty;
    empty.kind = 5;
    empty.hasValues = true;
    argumentEntry two;
    two.kind = 6;
    two.hasValues = true;
    two.values.emplace_back("a");
    two.values.emplace_back("bc");
    struct {
        const argumentEntry* entry;
        wire bytes;
    } cases[] = {{&none, wire().b(4).i32(-1)}, {&empty, wire().b(5).i32(0)}, {&two, wire().b(6).i32(2).str("a").str("bc")}};
    for (const auto& c : cases) {
        gmemoryStream s;
        c.entry->transmit(s);
        s.flush();
        EXPECT_EQ(s.bytes(), c.bytes.bytes);
        argumentEntry back;
        // The caller reads the kind byte; receive starts at the count.
        back.kind = readByte(s);
        back.receive(s);
        EXPECT_EQ(back.kind, c.entry->kind);
        EXPECT_EQ(back.hasValues, c.entry->hasValues);
        ASSERT_EQ(back.values.size(), c.entry->values.size());
        for (size_t i = 0; i < back.values.size(); ++i) EXPECT_EQ(back.values[i], c.entry->values[i]);
    }
    // One below the -1 that means no values, and one above the maximum.
    for (int32_t bad : {-2, maxArgumentValues + 1}) {
        gmemoryStream s(wire().i32(bad).bytes);
        argumentEntry e;
        try {
            e.receive(s);
            ADD_FAILURE() << bad;
        } catch (const fsocketError& error) {
            EXPECT_EQ(error.code(), fsocketError::protocolError);
        }
    }
}

TEST(gpeerProtocol, LegacyReplyAndDone) {
    gmemoryStream s;
    writeLegacyReply(s, 5, legacyReply::finalMessage, gstr("bye"));
    writeLegacyDone(s, 5);
    s.flush();
    EXPECT_EQ(s.bytes(), wire().b(3).i32(5).b(5).str("bye").b(0).b(2).i32(5).bytes);
}

}  // namespace
