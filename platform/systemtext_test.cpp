#include "platform/systemtext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SystemTextTest : public ::testing::Test {
protected:
    void TearDown() override { platform::setSystemCharacterSet(nullptr); }
    static std::string read(const std::string& bytes) {
        std::string out;
        platform::appendSystemTextAsUtf8(bytes, out);
        return out;
    }
    static std::string spell(const std::string& utf8) {
        std::string out;
        platform::appendUtf8AsSystemText(utf8, out);
        return out;
    }
};

// A UTF-8 system's names are UTF-8 where they are well-formed; any byte that makes no
// well-formed sequence is its ISO 8859-1 letter, so nothing is lost and an older system's
// ISO 8859-1 name reads right.
TEST_F(SystemTextTest, AUtf8SystemsNameIsItsCharactersAndAnyOtherByteItsLatin1Letter) {
    struct row {
        const char* bytes;
        const char* read;
    };
    const row rows[] = {
        {"/home/d\xc3\xa9mo/\xd1\x81\xd1\x82.stn", "/home/d\xc3\xa9mo/\xd1\x81\xd1\x82.stn"},
        {"\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", "\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
        {"caf\xe9.stn", "caf\xc3\xa9.stn"},
        // Overlong, a surrogate, cut short.
        {"\xc0\xaf \xed\xa0\x80 \xc3", "\xc3\x80\xc2\xaf \xc3\xad\xc2\xa0\xc2\x80 \xc3\x83"},
        // An overlong three-byte form (E0 80..9F), beside the first one that is not.
        {"\xe0\x9f\xbf \xe0\xa0\x80", "\xc3\xa0\xc2\x9f\xc2\xbf \xe0\xa0\x80"},
        // Past U+10FFFF (F4 90.., F5..).
        {"\xf4\x90\x80\x80 \xf5\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80 \xc3\xb5\xc2\x80"},
        // A third or fourth byte that is no continuation.
        {"\xe2\x82\x41 \xf0\x9f\x98\x41", "\xc3\xa2\xc2\x82\x41 \xc3\xb0\xc2\x9f\xc2\x98\x41"},
    };
    for (const char* set : {"UTF-8", "ANSI_X3.4-1968"}) {
        platform::setSystemCharacterSet(set);
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(set) + ": " + r.bytes);
            EXPECT_EQ(read(r.bytes), r.read);
        }
    }
}

// Another locale's names are converted from its character set; a byte the set has no
// character for is its ISO 8859-1 letter, and the conversion goes on after it.
TEST_F(SystemTextTest, AnotherLocalesNameIsConvertedFromItsCharacterSet) {
    platform::setSystemCharacterSet("KOI8-R");
    EXPECT_EQ(read("/srv/\xce\xc1\xd3\xcf\xd3.stn"), "/srv/\xd0\xbd\xd0\xb0\xd1\x81\xd0\xbe\xd1\x81.stn");
    platform::setSystemCharacterSet("CP1252");
    EXPECT_EQ(read("\x80 \x81 caf\xe9"), "\xe2\x82\xac \xc2\x81 caf\xc3\xa9");
    // A set the C library cannot convert from reads as UTF-8.
    platform::setSystemCharacterSet("NO-SUCH-SET");
    EXPECT_EQ(read("d\xc3\xa9mo \xe9"), "d\xc3\xa9mo \xc3\xa9");
}

// A typed name is spelt by the set that reads names; a character the set lacks is its
// UTF-8 bytes, so that two characters never share a spelling.
TEST_F(SystemTextTest, ATypedNameIsSpeltInTheLocalesSetAndACharacterItLacksInUtf8) {
    const std::string nasos = "\xd0\xbd\xd0\xb0\xd1\x81\xd0\xbe\xd1\x81";  // насос
    struct row {
        const char* set;
        std::string typed;
        std::string spelt;
        bool setHasEveryCharacter;  // then the name reads back as typed
    };
    const row rows[] = {
        {"UTF-8", "/srv/\xc3\x85sa/" + nasos, "/srv/\xc3\x85sa/" + nasos, true},
        {"ANSI_X3.4-1968", "\xc3\x85sa", "\xc3\x85sa", true},
        {"ISO-8859-1", "/srv/\xc3\x85sa \xc3\xbf.stn", "/srv/\xc5sa \xff.stn", true},
        {"ISO-8859-1", "/srv/" + nasos + " \xc3\x85.stn", "/srv/" + nasos + " \xc5.stn", false},
        {"ISO-8859-1", "\xe2\x82\xac\xf0\x9f\x98\x80!", "\xe2\x82\xac\xf0\x9f\x98\x80!", false},
        {"KOI8-R", "/srv/" + nasos + ".stn", "/srv/\xce\xc1\xd3\xcf\xd3.stn", true},
        {"KOI8-R", "\xc3\x85" + nasos, "\xc3\x85\xce\xc1\xd3\xcf\xd3", false},
        {"NO-SUCH-SET", "\xc3\x85sa", "\xc3\x85sa", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.set) + ": " + r.typed);
        platform::setSystemCharacterSet(r.set);
        EXPECT_EQ(spell(r.typed), r.spelt);
        if (r.setHasEveryCharacter) {
            EXPECT_EQ(read(r.spelt), r.typed);
        }
    }
}

}  // namespace
