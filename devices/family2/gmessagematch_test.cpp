#include "devices/family2/gmessagematch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "devices/family2/family2_test_support.h"
#include "devices/family2/g2elementdata.h"
#include "devices/family2/gmessagematch_reference.h"
#include "devices/family2/g2replylist_support.h"
#include "platform/testfolders.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

using Line = std::pair<int, const char*>;

// A reply list made from element lines, fed a reply byte by byte through a window of a
// fixed size as the transaction's receive loop feeds it.
class Matching : public ::testing::Test, public g2matchContext, protected g2replyListBuilder {
protected:
    void SetUp() override {
        stationKeywordTable();
        gundefinedObjects = 0;
        sent.resize(2);
        gappendString(sent[0], gstr(bytesOf({0x01, 0x03}).c_str(), 2));
        gappendString(sent[1], gstr("Q"));
        rows = &sent;
    }

    const gregisterValue* parameterValue(int32_t, const gstr&) const override { return nullptr; }

    void add(int kind, std::initializer_list<Line> lines) { ASSERT_EQ(g2replyListBuilder::add(kind, lines), 0); }

    // Feeds the bytes one at a time to the matcher or to the plain loop: the index of the
    // byte after which the list matched, or -1.
    template <class Matcher>
    int feed(Matcher& m, const std::string& bytes, int32_t size) {
        buffer.assign(static_cast<size_t>(size), '\0');
        window = buffer.data();
        m.reset();
        int32_t used = 0;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (used < size) {
                buffer[static_cast<size_t>(used++)] = bytes[i];
            } else {
                std::memmove(buffer.data(), buffer.data() + 1, static_cast<size_t>(size) - 1);
                buffer[static_cast<size_t>(size) - 1] = bytes[i];
                m.dropFirstByte();
            }
            if (m.match(*this, used)) return static_cast<int>(i);
        }
        return -1;
    }

    const greplyValue* value(const gmessageMatch& m, const char* name) const {
        return m.best().positions.findValue(gstr(name));
    }

    void modbusReadList() {
        add(keywordCommandElementWords, {{keywordCommandElement, "1"}});
        add(keywordNumericalValue, {{keywordName, "Count"}, {keywordType, "BYTE"}, {keywordWidth, "1"}});
        add(keywordData, {{keywordName, "Registers"}, {keywordPattern, ".+"}, {keywordLength, "Count"}});
        add(keywordChecksum, {{keywordChecksum, "CRC 16, 65535, 0"}, {keywordType, "MULTIBYTE LO-HI"},
                              {keywordWidth, "2"}});
    }

    // Feeds the bytes through a window of that size to the list's matcher and to the plain
    // loop, which must agree after every byte; a match starts a new reception, as the
    // transaction starts one after a reply. A third matcher takes the bytes in runs, as
    // reads bring them, while the window has room for a run: it must end where the plain
    // loop first matches, with its best, and hold its best after a run. Once the
    // matchers' receptions begin as the first byte begins them, once prepared ahead as
    // the transaction prepares them: before the first reception, the later ones keeping
    // what was read then.
    void agreeWithThePlainLoop(const std::string& bytes, size_t size) { agreeWithThePlainLoop(list, bytes, size); }
    void agreeWithThePlainLoop(const g2elementList& elements, const std::string& bytes, size_t size) {
        for (const bool prepared : {false, true}) {
            SCOPED_TRACE(prepared ? "prepared" : "unprepared");
            agreeOnce(elements, bytes, size, prepared);
        }
    }
    void agreeOnce(const g2elementList& elements, const std::string& bytes, size_t size, bool prepared) {
        gmessageMatch fast(elements);
        gmessageMatch batched(elements);
        gmessageMatch shared(elements);
        gplainMessageMatch plain(shared, static_cast<int32_t>(elements.size()));
        std::string buffer(size, '\0');
        window = buffer.data();
        bool first = true;
        auto begin = [&] {
            if (prepared && !first) {
                fast.resetSameContext();
                batched.resetSameContext();
            } else {
                fast.reset();
                batched.reset();
                if (prepared) {
                    fast.prepare(*this);
                    batched.prepare(*this);
                }
            }
            first = false;
            plain.reset();
        };
        begin();
        std::mt19937 runs(static_cast<uint32_t>(size));
        int32_t used = 0;
        for (size_t i = 0; i < bytes.size();) {
            const size_t run = std::min<size_t>(1 + runs() % 8, bytes.size() - i);
            const bool whole = static_cast<size_t>(used) + run <= size;
            const size_t take = whole ? run : 1;
            const int32_t from = used;
            int32_t endedAt = 0;
            if (whole) buffer.replace(static_cast<size_t>(used), run, bytes, i, run);
            for (size_t k = 0; k < take && endedAt == 0; ++k) {
                SCOPED_TRACE("byte " + std::to_string(i + k));
                if (whole) {
                    ++used;
                } else if (static_cast<size_t>(used) < size) {
                    buffer[static_cast<size_t>(used++)] = bytes[i + k];
                } else {
                    std::memmove(buffer.data(), buffer.data() + 1, size - 1);
                    buffer[size - 1] = bytes[i + k];
                    fast.dropFirstByte();
                    batched.dropFirstByte();
                    plain.dropFirstByte();
                }
                const bool a = fast.match(*this, used);
                const bool b = plain.match(*this, used);
                ASSERT_EQ(a, b);
                ASSERT_EQ(fast.best().positions.positions, plain.best.positions.positions);
                ASSERT_EQ(fast.best().positions.current, plain.best.positions.current);
                if (a) endedAt = used;
            }
            SCOPED_TRACE("the run from byte " + std::to_string(i));
            const int32_t got = whole ? batched.matchThrough(*this, from, from + static_cast<int32_t>(run))
                                      : (batched.match(*this, used) ? used : 0);
            ASSERT_EQ(got, endedAt);
            ASSERT_EQ(batched.best().positions.positions, plain.best.positions.positions);
            ASSERT_EQ(batched.best().positions.current, plain.best.positions.current);
            i += endedAt != 0 ? static_cast<size_t>(endedAt - from) : take;
            if (endedAt != 0) {
                begin();
                used = 0;
            }
        }
    }

    std::vector<gsendRow> sent;
    std::string buffer;
};

// A read reply for the sent command 01 03: its count, the data and the CRC.
std::string modbusReply(const std::string& data) {
    return withCrc(bytesOf({0x01, 0x03, static_cast<unsigned>(data.size())}) + data);
}

TEST_F(Matching, RepliesSplitDelayedNoisyAndTruncated) {
    modbusReadList();
    gmessageMatch m(list);
    const std::string reply = modbusReply(bytesOf({0x00, 0x2A, 0x01, 0x00}));
    const int last = static_cast<int>(reply.size()) - 1;
    std::string corrupt = reply;
    corrupt[4] ^= 0x10;
    const struct {
        const char* name;
        std::string bytes;
        int32_t window;
        int endsAt;  // -1: never matches
        int32_t start;
    } cases[] = {
        {"whole", reply, 64, last, 0},
        {"noise before it", bytesOf({0x01, 0x03, 0x09, 0x01}) + reply, 64, last + 4, 4},
        {"a false start inside the noise", bytesOf({0x01, 0x01, 0x03}) + reply, 64, last + 3, 3},
        {"truncated", reply.substr(0, reply.size() - 1), 64, -1, 0},
        {"corrupted check value", corrupt, 64, -1, 0},
        {"corrupted, then sent again", corrupt + reply, 64, last + static_cast<int>(corrupt.size()),
         static_cast<int32_t>(corrupt.size())},
        {"noise through a full window", std::string(40, '\x55') + reply, 16, last + 40, 16 - 1 - last},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed(m, c.bytes, c.window), c.endsAt);
        if (c.endsAt < 0) continue;
        EXPECT_EQ(m.best().positions.positions[0], c.start);
        ASSERT_NE(value(m, "Count"), nullptr);
        EXPECT_EQ(value(m, "Count")->number, 4u);
        // The data element ended after the count's byte and the four data bytes.
        EXPECT_EQ(m.best().positions.positions[3], c.start + 7);
    }
}

TEST_F(Matching, TheEarliestOfEqualStartsAndPatternRunsAsOneSequence) {
    // Two pattern elements in a run: "A" then the shortest digits that let ";" follow.
    add(keywordRegexp, {{keywordPattern, "A"}});
    add(keywordData, {{keywordName, "Digits"}, {keywordPattern, "#+"}});
    add(keywordRegexp, {{keywordPattern, ";"}});
    add(keywordNumericalValue, {{keywordName, "N"}, {keywordType, "DECIMAL"}, {keywordWidth, "1"}});
    gmessageMatch m(list);
    // A run that cannot be found keeps every start from being tried: no best at all.
    EXPECT_EQ(feed(m, "AA12", 32), -1);
    EXPECT_FALSE(g2replyPositions::isOffset(m.best().positions.positions[0]));
    // "A12;" is found first; the following digit arrives later.
    EXPECT_EQ(feed(m, "xA12;A3;7", 32), 8);
    EXPECT_EQ(m.best().positions.positions[0], 5) << "the start at 1 failed on its value";
    EXPECT_EQ(feed(m, "AA12;7", 32), 5);
    EXPECT_EQ(m.best().positions.positions[0], 1);
}

TEST_F(Matching, ConditionsSkipElementsAndTheBestFollowsAShiftingWindow) {
    add(keywordNumericalValue, {{keywordName, "Kind"}, {keywordType, "DECIMAL"}, {keywordWidth, "1"}});
    add(keywordRegexp, {{keywordPattern, "X"}, {keywordCondition, "Kind, =, 1"}});
    add(keywordRegexp, {{keywordPattern, "Y"}});
    gmessageMatch m(list);
    EXPECT_EQ(feed(m, "--2Y", 8), 3);
    EXPECT_EQ(m.best().positions.positions[2], g2replyPositions::notReached) << "skipped";
    EXPECT_EQ(feed(m, "--1Y", 8), -1);
    EXPECT_EQ(feed(m, "--1XY", 8), 4);
    // The best began before the window filled: its positions follow the bytes back.
    EXPECT_EQ(feed(m, "1X....Y", 4), -1) << "the start fell out of the window";
    EXPECT_EQ(feed(m, "..1XY", 4), 4);
    EXPECT_EQ(m.best().positions.positions[0], 1);
}

// A value or an error code without a width whose first start breaks off before the end
// mark: the first whole reply that follows is matched at its last byte, with its own value,
// by the plain loop and the matcher alike, through a window that holds every byte and
// through one that drops the broken start.
TEST_F(Matching, TheWholeReplyAfterABrokenStartIsMatched) {
    enum class form { number, text, errorCode };
    g2replyListBuilder numbers, texts, codes;
    codes.scope.errorList = true;
    for (g2replyListBuilder* b : {&numbers, &texts, &codes}) {
        const bool errorList = b == &codes;
        ASSERT_EQ(b->add(keywordRegexp, {{keywordPattern, errorList ? "E=" : "V="}}), 0);
        if (b == &numbers) {
            ASSERT_EQ(b->add(keywordNumericalValue, {{keywordName, "V"}, {keywordType, "DECIMAL"}}), 0);
        } else if (b == &texts) {
            ASSERT_EQ(b->add(keywordStringValue, {{keywordName, "V"}, {keywordPattern, "#+"}}), 0);
        } else {
            ASSERT_EQ(b->add(keywordNumericalErrorCode, {{keywordName, "C"}, {keywordType, "DECIMAL"}}), 0);
        }
        ASSERT_EQ(b->add(keywordRegexp, {{keywordPattern, errorList ? ";" : "!"}}), 0);
    }
    const struct {
        form f;
        const char* bytes;
        int endsAt;     // the index of the reply's last byte
        int32_t start;  // the reply's first byte
        const char* value;
    } cases[] = {
        {form::number, "V=!V=15!", 7, 3, "15"},
        {form::number, "V=!V=12!V=13!", 7, 3, "12"},
        {form::number, "V=!xyV=12!", 9, 5, "12"},
        {form::number, "V=1V=!V=123!", 11, 6, "123"},
        {form::text, "V=!V=15!", 7, 3, "15"},
        {form::text, "V=!V=12!V=13!", 7, 3, "12"},
        {form::text, "V=!xyV=12!", 9, 5, "12"},
        {form::errorCode, "E=;E=12;", 7, 3, "12"},
        {form::errorCode, "E=;E=12;E=13;", 7, 3, "12"},
        {form::errorCode, "E=;xyE=12;", 9, 5, "12"},
    };
    for (const auto& c : cases) {
        const g2replyListBuilder& b = c.f == form::number ? numbers : c.f == form::text ? texts : codes;
        for (const int32_t size : {32, 6}) {
            SCOPED_TRACE(std::string(c.bytes) + " through a window of " + std::to_string(size));
            gmessageMatch fast(b.list), shared(b.list);
            gplainMessageMatch plain(shared, static_cast<int32_t>(b.list.size()));
            const int32_t dropped = std::max(0, c.endsAt + 1 - size);
            // What a matcher ended with: where its match begins and the value it read.
            auto expectTheReply = [&](const g2matchState& best) {
                EXPECT_EQ(best.positions.positions[0], c.start - dropped);
                std::string read = "(none)";
                if (c.f == form::errorCode) {
                    const g2errorValue* code = best.errors.findErrorValue(gstr("C"));
                    if (code != nullptr) read = std::to_string(code->number);
                } else if (const greplyValue* v = best.positions.findValue(gstr("V")); v != nullptr) {
                    read = c.f == form::number ? std::to_string(v->number) : std::string(v->text.view());
                }
                EXPECT_EQ(read, c.value);
            };
            EXPECT_EQ(feed(plain, c.bytes, size), c.endsAt) << "the plain loop";
            expectTheReply(plain.best);
            EXPECT_EQ(feed(fast, c.bytes, size), c.endsAt) << "the matcher";
            expectTheReply(fast.best());
            ASSERT_NO_FATAL_FAILURE(agreeWithThePlainLoop(b.list, c.bytes, static_cast<size_t>(size)));
        }
    }
}

// Random lists over a small alphabet, fed random bytes through small windows: after every
// byte the matcher and the plain loop agree on the answer, the best's positions, its values
// and its error codes. Every other round the bytes are replies made for the list among
// noise: whole ones, ones cut short and ones that leave an element out (a value or an
// error code without a width whose end mark follows at once), so that broken starts come
// before whole replies; every third list is an error list.
TEST_F(Matching, AgreesWithThePlainLoopOnRandomLists) {
    gparameterTable driverParameters;
    ASSERT_EQ(driverParameters.parseDefinition(gstr("Code, DIGITAL"), 0, 0), 0);
    scope.parameters.driverParameters = &driverParameters;
    std::mt19937 random(20261212);
    const char* alphabet = "AB012;\x01\x03";
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto letter = [&] { return alphabet[pick(static_cast<int>(std::strlen(alphabet)))]; };
    // The bytes an element takes in a reply made for the list, given the reply so far and
    // the numbers read in it by name.
    using numberValues = std::map<std::string, uint32_t>;
    using piece = std::function<std::string(const std::string&, numberValues&)>;
    auto digits = [&](bool oneDigit) { return std::to_string(pick(oneDigit ? 10 : 30)); };
    for (int round = 0; round < 400; ++round) {
        list.clear();
        valueNames.clear();
        dataNames.clear();
        gundefinedObjects = 0;
        const bool errorList = round % 3 == 2;
        scope.errorList = errorList;
        std::vector<piece> pieces;
        const int count = 1 + pick(5);
        std::string lastNumber;  // the name of the last number element so far
        for (int k = 0; k < count; ++k) {
            const std::string name = std::to_string(k);
            switch (pick(lastNumber.empty() ? 9 : 11)) {
            case 0:
                add(keywordCommandElementWords, {{keywordCommandElement, "1"}});
                pieces.push_back([](const std::string&, numberValues&) { return std::string("\x01\x03"); });
                break;
            case 1: {
                const bool a = pick(2) != 0;
                add(keywordRegexp, {{keywordPattern, a ? "A" : "B+"}});
                pieces.push_back([&, a](const std::string&, numberValues&) { return std::string(a ? "A" : pick(2) ? "B" : "BB"); });
                break;
            }
            case 2: {
                const bool run = pick(2) != 0;
                add(keywordRegexp, {{keywordPattern, run ? "#+;" : "A|B1"}});
                pieces.push_back([&, run](const std::string&, numberValues&) {
                    return run ? digits(false) + ";" : std::string(pick(2) ? "A" : "B1");
                });
                break;
            }
            case 3: {
                const bool one = pick(2) != 0;
                add(keywordNumericalValue, {{keywordName, ("N" + name).c_str()}, {keywordType, "DECIMAL"}, {keywordWidth, one ? "1" : "0"}});
                lastNumber = "N" + name;
                pieces.push_back([&, one, n = lastNumber](const std::string&, numberValues& read) {
                    const std::string text = digits(one);
                    read[n] = static_cast<uint32_t>(std::stoul(text));
                    return text;
                });
                break;
            }
            case 4:
                add(keywordChecksum, {{keywordChecksum, "SUM"}, {keywordType, "BYTE"}, {keywordWidth, "1"}});
                pieces.push_back([](const std::string& before, numberValues&) {
                    unsigned sum = 0;
                    for (const char c : before) sum += static_cast<unsigned char>(c);
                    return std::string(1, static_cast<char>(sum & 0xFF));
                });
                break;
            case 5:
            case 6:
                // A value or an error code without a width (or of one digit), read up to
                // the byte after it.
                if (errorList) {
                    if (pick(2) != 0) {
                        add(keywordNumericalErrorCode, {{keywordName, ("C" + name).c_str()}, {keywordType, "DECIMAL"}, {keywordWidth, pick(2) ? "1" : "0"}});
                    } else {
                        add(keywordStringErrorCode, {{keywordName, ("S" + name).c_str()}, {keywordPattern, "#+"}});
                    }
                } else if (pick(2) != 0) {
                    add(keywordStringValue, {{keywordName, ("T" + name).c_str()}, {keywordPattern, "#+"}});
                } else {
                    add(keywordData, {{keywordName, ("D" + name).c_str()}, {keywordPattern, "@+"}});
                    pieces.push_back([&](const std::string&, numberValues&) { return std::string(1 + pick(2), 'A'); });
                    break;
                }
                pieces.push_back([&](const std::string&, numberValues&) { return digits(false); });
                break;
            case 7:
                add(keywordRegexp, {{keywordPattern, "!"}});
                pieces.push_back([](const std::string&, numberValues&) { return std::string("!"); });
                break;
            case 8:
                // A number without a width compared with a parameter that has no value (so
                // with 0): "0" matches, and a digit after it takes the match away again.
                add(keywordDigitalNumber, {{keywordDriverParam, "Code"}, {keywordType, "DECIMAL"}});
                pieces.push_back([&](const std::string&, numberValues&) { return std::string(pick(3) ? "0" : "00"); });
                break;
            case 9:
                if (errorList) {
                    add(keywordRegexp, {{keywordPattern, ";"}});
                    pieces.push_back([](const std::string&, numberValues&) { return std::string(";"); });
                    break;
                }
                add(keywordData, {{keywordName, ("L" + name).c_str()}, {keywordPattern, ".+"}, {keywordLength, lastNumber.c_str()}});
                pieces.push_back([&, n = lastNumber](const std::string&, numberValues& read) {
                    std::string data;
                    for (uint32_t i = read.count(n) ? read[n] : 0; i > 0; --i) data += letter();
                    return data;
                });
                break;
            default: {
                const std::string condition = lastNumber + ", <, 2";
                add(keywordRegexp, {{keywordPattern, "B"}, {keywordCondition, condition.c_str()}});
                pieces.push_back([n = lastNumber](const std::string&, numberValues& read) {
                    return std::string(read.count(n) && read[n] < 2 ? "B" : "");
                });
                break;
            }
            }
        }
        scope.errorList = false;
        // A reply made for the list, leaving out the element left (none when out of range).
        auto replyFor = [&](int left) {
            std::string made;
            numberValues read;
            for (int k = 0; k < count; ++k)
                if (k != left) made += pieces[static_cast<size_t>(k)](made, read);
            return made;
        };
        gmessageMatch fast(list);
        gmessageMatch shared(list);
        gplainMessageMatch plain(shared, static_cast<int32_t>(list.size()));
        const int32_t size = 4 + pick(12);
        std::string bytes;
        const int length = 10 + pick(40);
        const bool replies = round % 2 == 0;
        while (static_cast<int>(bytes.size()) < length) {
            switch (replies ? pick(4) : 0) {
            case 0: bytes += letter(); break;
            case 1: bytes += replyFor(-1); break;
            case 2: bytes += replyFor(pick(count)); break;
            default: {
                const std::string whole = replyFor(-1);
                bytes += whole.substr(0, whole.size() / 2);
                break;
            }
            }
        }
        std::string fastBuffer(static_cast<size_t>(size), '\0');
        fast.reset();
        // Every other round the reception is prepared ahead, as a transaction prepares it.
        if (round % 4 >= 2) {
            window = fastBuffer.data();
            fast.prepare(*this);
        }
        plain.reset();
        int32_t used = 0;
        for (size_t i = 0; i < bytes.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + " byte " + std::to_string(i));
            if (used < size) {
                fastBuffer[static_cast<size_t>(used++)] = bytes[i];
            } else {
                std::memmove(fastBuffer.data(), fastBuffer.data() + 1, static_cast<size_t>(size) - 1);
                fastBuffer[static_cast<size_t>(size) - 1] = bytes[i];
                fast.dropFirstByte();
                plain.dropFirstByte();
            }
            window = fastBuffer.data();
            const bool a = fast.match(*this, used);
            const bool b = plain.match(*this, used);
            ASSERT_EQ(a, b);
            const g2replyPositions& x = fast.best().positions;
            const g2replyPositions& y = plain.best.positions;
            ASSERT_EQ(x.positions, y.positions);
            ASSERT_EQ(x.current, y.current);
            ASSERT_EQ(x.start, y.start);
            ASSERT_EQ(x.values.size(), y.values.size());
            for (size_t v = 0; v < x.values.size(); ++v) {
                EXPECT_EQ(x.values[v].name.view(), y.values[v].name.view());
                EXPECT_EQ(x.values[v].number, y.values[v].number);
                EXPECT_EQ(x.values[v].text.view(), y.values[v].text.view());
            }
            const auto& xe = fast.best().errors.entries();
            const auto& ye = plain.best.errors.entries();
            ASSERT_EQ(xe.size(), ye.size());
            for (size_t v = 0; v < xe.size(); ++v) {
                EXPECT_EQ(xe[v].first.view(), ye[v].first.view());
                EXPECT_EQ(xe[v].second.number, ye[v].second.number);
                EXPECT_EQ(xe[v].second.text.view(), ye[v].second.text.view());
            }
            if (a) break;
        }
        // Replies also in runs, as reads bring them, through the same window.
        if (replies) {
            ASSERT_NO_FATAL_FAILURE(agreeWithThePlainLoop(bytes, static_cast<size_t>(size)));
        }
    }
    scope.parameters.driverParameters = nullptr;
}

// A number without a width compared with a parameter that has no value, so with 0, reads
// "0000" as a match and "00007" as none: the best that read it falls back to fewer
// elements, and a start put off while the best held more competes with it at once.
TEST_F(Matching, AgreesWithThePlainLoopWhereTheBestFallsBack) {
    gparameterTable driverParameters;
    ASSERT_EQ(driverParameters.parseDefinition(gstr("Code, DIGITAL"), 0, 0), 0);
    scope.parameters.driverParameters = &driverParameters;
    add(keywordNumericalValue, {{keywordName, "K"}, {keywordType, "DECIMAL"}, {keywordWidth, "1"}});
    add(keywordDigitalNumber, {{keywordDriverParam, "Code"}, {keywordType, "DECIMAL"}});
    add(keywordCommandElementWords, {{keywordCommandElement, "1"}});
    add(keywordNumericalValue, {{keywordName, "N"}, {keywordType, "DECIMAL"}, {keywordWidth, "1"}});
    for (const size_t size : {9, 16}) {
        SCOPED_TRACE("a window of " + std::to_string(size));
        ASSERT_NO_FATAL_FAILURE(agreeWithThePlainLoop("4000070\x01" "0\x01\x03" "2", size));
    }
    scope.parameters.driverParameters = nullptr;
}

// Replies of a fixed shape (a header, a count, that many bytes, a CRC) among noise rich in
// the header's bytes, through windows small and large: most bytes only lengthen a field a
// start waits for, and a byte that is the header's first begins a start of its own. After
// every byte the matcher and the plain loop agree, whatever pattern the counted data has.
TEST_F(Matching, AgreesWithThePlainLoopOnFixedShapeReplies) {
    std::mt19937 random(20261213);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::string header = bytesOf({0x01, 0x03});
    for (const char* pattern : {".+", ".{2,3}", ".", "#+"}) {
        SCOPED_TRACE(pattern);
        list.clear();
        valueNames.clear();
        dataNames.clear();
        gundefinedObjects = 0;
        add(keywordCommandElementWords, {{keywordCommandElement, "1"}});
        add(keywordNumericalValue, {{keywordName, "Count"}, {keywordType, "BYTE"}, {keywordWidth, "1"}});
        add(keywordData, {{keywordName, "Registers"}, {keywordPattern, pattern}, {keywordLength, "Count"}});
        add(keywordChecksum, {{keywordChecksum, "CRC 16, 65535, 0"}, {keywordType, "MULTIBYTE LO-HI"},
                              {keywordWidth, "2"}});
        for (int round = 0; round < 200; ++round) {
            std::string bytes;
            while (bytes.size() < 60) {
                switch (pick(4)) {
                case 0: bytes += header; break;
                case 1: bytes += static_cast<char>(pick(5)); break;  // counts and the header's first byte
                case 2: bytes += static_cast<char>('0' + pick(10)); break;
                default: {
                    std::string data;
                    for (int k = 1 + pick(4); k > 0; --k) data += static_cast<char>(pick(2) ? 0x01 : '0' + pick(10));
                    bytes += modbusReply(data);
                    break;
                }
                }
            }
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_NO_FATAL_FAILURE(agreeWithThePlainLoop(bytes, static_cast<size_t>(6 + pick(40))));
        }
    }
}

// Replies that begin with fixed fields (the echo 01 03, then a binary number compared with
// a parameter that has no value, so with 0) among noise rich in their bytes: a start whose
// bytes leave those fields early is never matched while a best lives, and after every byte
// the matcher and the plain loop still agree, also as the window drops its oldest bytes.
TEST_F(Matching, AgreesWithThePlainLoopWhereRepliesBeginWithFixedFields) {
    std::mt19937 random(20261214);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    gparameterTable driverParameters;
    ASSERT_EQ(driverParameters.parseDefinition(gstr("Code, DIGITAL"), 0, 0), 0);
    scope.parameters.driverParameters = &driverParameters;
    for (const char* type : {"BYTE", "MULTIBYTE_HI-LO"}) {
        SCOPED_TRACE(type);
        const std::string code(std::string(type) == "BYTE" ? 1 : 2, '\0');
        list.clear();
        valueNames.clear();
        dataNames.clear();
        gundefinedObjects = 0;
        add(keywordCommandElementWords, {{keywordCommandElement, "1"}});
        add(keywordDigitalNumber, {{keywordDriverParam, "Code"}, {keywordType, type}, {keywordWidth, code.size() == 1 ? "1" : "2"}});
        add(keywordNumericalValue, {{keywordName, "Count"}, {keywordType, "BYTE"}, {keywordWidth, "1"}});
        add(keywordData, {{keywordName, "Registers"}, {keywordPattern, ".+"}, {keywordLength, "Count"}});
        add(keywordChecksum, {{keywordChecksum, "CRC 16, 65535, 0"}, {keywordType, "MULTIBYTE LO-HI"},
                              {keywordWidth, "2"}});
        const std::string header = bytesOf({0x01, 0x03}) + code;
        for (int round = 0; round < 200; ++round) {
            std::string bytes;
            while (bytes.size() < 60) {
                switch (pick(5)) {
                case 0: bytes += header; break;
                case 1: bytes += bytesOf({0x01, 0x03}); break;
                case 2: bytes += static_cast<char>(pick(4)); break;
                default: {
                    std::string data;
                    for (int k = 1 + pick(4); k > 0; --k) data += static_cast<char>(pick(2) ? 0x01 : pick(4));
                    bytes += withCrc(header + static_cast<char>(data.size()) + data);
                    break;
                }
                }
            }
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_NO_FATAL_FAILURE(agreeWithThePlainLoop(bytes, static_cast<size_t>(6 + pick(40))));
        }
    }
    scope.parameters.driverParameters = nullptr;
}

// Short lists whose starts match at their own byte (an echo of one byte, then a number or
// a check byte): fed in runs, each list still ends at the byte where a start first
// completes it, and a start that cannot win yet waits as it does byte by byte.
TEST_F(Matching, AgreesWithThePlainLoopOnShortListsFedInRuns) {
    const std::vector<std::vector<std::pair<int, std::vector<Line>>>> lists = {
        {{keywordCommandElementWords, {{keywordCommandElement, "2"}}}},
        {{keywordCommandElementWords, {{keywordCommandElement, "2"}}},
         {keywordNumericalValue, {{keywordName, "N"}, {keywordType, "DECIMAL"}, {keywordWidth, "1"}}}},
        {{keywordCommandElementWords, {{keywordCommandElement, "2"}}},
         {keywordChecksum, {{keywordChecksum, "SUM"}, {keywordType, "BYTE"}, {keywordWidth, "1"}}}},
    };
    std::mt19937 random(20261215);
    for (size_t l = 0; l < lists.size(); ++l) {
        SCOPED_TRACE("list " + std::to_string(l));
        list.clear();
        valueNames.clear();
        gundefinedObjects = 0;
        for (const auto& [kind, lines] : lists[l]) ASSERT_EQ(g2replyListBuilder::addLines(kind, lines), 0);
        for (int round = 0; round < 100; ++round) {
            std::string bytes;
            for (int k = 0; k < 30; ++k) bytes += "xQ1Q\xA2"[random() % 5];
            SCOPED_TRACE(bytes);
            ASSERT_NO_FATAL_FAILURE(agreeWithThePlainLoop(bytes, 4 + random() % 28));
        }
    }
}

// The work for a long reply grows with its length, not with its square: a reply of 32 KiB
// through a window of its size costs about four times one of 8 KiB, also when the bytes
// before it are full of headers that each wait for a long count of data.
TEST_F(Matching, WorkGrowsLinearlyWithALongReply) {
    modbusReadList();
    auto workFor = [&](int32_t size, bool headers) {
        gmessageMatch m(list);
        std::mt19937 random(7);
        std::string noise;
        for (int32_t i = 0; i < size - 300; ++i) {
            if (headers) {
                noise += "\x01\x03\xFF"[i % 3];
            } else {
                noise += static_cast<char>(random() % 255 + 2);  // never the address byte
            }
        }
        std::string data;
        for (int i = 0; i < 250; ++i) data += static_cast<char>(i);
        EXPECT_EQ(feed(m, noise + modbusReply(data), size), static_cast<int>(noise.size() + data.size() + 5 - 1));
        return static_cast<double>(m.work());
    };
    for (bool headers : {false, true}) {
        SCOPED_TRACE(headers ? "headers" : "noise");
        const double small = workFor(8 * 1024, headers), large = workFor(32 * 1024, headers);
        EXPECT_LT(large / small, 4.5) << small << " " << large;
    }
}

// A number without a width decides where its digits end, and a start at a byte that is no
// digit at once: through a window that holds the whole reply, one of numbers four times
// as long costs about four times the work, not sixteen. (The reply's first byte lets the
// pattern be found from the start, so that every start is matched.)
TEST_F(Matching, WorkGrowsLinearlyWithNumbersWithoutAWidth) {
    add(keywordNumericalValue, {{keywordName, "N"}, {keywordType, "DECIMAL"}});
    add(keywordRegexp, {{keywordPattern, ";"}});
    auto workFor = [&](size_t size) {
        gmessageMatch m(list);
        std::string numbers = ";";
        for (int i = 0; numbers.size() + 8 < size; ++i) numbers += std::to_string(i % 1000) + ",";
        EXPECT_EQ(feed(m, numbers + "12;", static_cast<int32_t>(size)), static_cast<int>(numbers.size() + 2));
        EXPECT_EQ(value(m, "N")->number, 12u);
        return static_cast<double>(m.work());
    };
    const double small = workFor(1024), large = workFor(4096);
    EXPECT_LT(large / small, 4.5) << small << " " << large;
}

}  // namespace

namespace {

std::string corpusFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The reply-matching fuzz target's corpus replayed as the target feeds it, with the
// pattern searches taking their one-pass and table ways and with backtracking alone:
// after every byte both give the same answer, the best's positions and its values. Some
// replies of long letter and digit runs, which the tables answer, are added here rather
// than to the corpus, where each costs the fuzz target as much as many others.
TEST(MatchingCorpus, OnePassAndTableSearchesAnswerAsBacktracking) {
    std::vector<std::unique_ptr<g2sampleReply>> replies;
    for (const auto& elements : g2sampleReplyLists()) {
        replies.push_back(std::make_unique<g2sampleReply>(elements));
        ASSERT_TRUE(replies.back()->complete);
    }
    const auto corpus = platform::sourceFolder() / "fuzz" / "family2_match" / "corpus";
    std::vector<std::pair<std::string, std::string>> inputs = {
        {"long letter runs", "\x02\x3c" "zz3" + std::string(30, 'A') + "xyz" + std::string(20, 'A') + "QQ" +
                                 std::string(12, 'A') + "B;"},
        {"a run that fails before one that matches", "\x02\x3c" "3" + std::string(40, 'A') + "9AAxB;"},
        {"letter runs, condition off", "\x02\x14" "7AAAabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd;9AAB"},
        {"long digit runs", "\x01\x30" "V=" + std::string(50, '5') + "xV=V=" + std::string(30, '9') + ";4F"},
    };
    for (const auto& entry : std::filesystem::directory_iterator(corpus))
        inputs.emplace_back(entry.path().filename().string(), corpusFileBytes(entry.path()));
    int compared = 0;
    for (const auto& [name, data] : inputs) {
        if (data.size() < 2) continue;
        SCOPED_TRACE(name);
        g2sampleReply& reply = *replies[static_cast<unsigned char>(data[0]) % replies.size()];
        const auto windowSize = static_cast<size_t>(4 + static_cast<unsigned char>(data[1]) % 61);
        gmessageMatch fast(reply.list);
        gmessageMatch backtracking(reply.list);
        backtracking.setOnePass(false);
        std::string window(windowSize, '\0');
        reply.window = window.data();
        fast.reset();
        backtracking.reset();
        int32_t used = 0;
        for (size_t i = 2; i < data.size(); ++i) {
            if (static_cast<size_t>(used) < windowSize) {
                window[static_cast<size_t>(used++)] = data[i];
            } else {
                std::memmove(window.data(), window.data() + 1, windowSize - 1);
                window[windowSize - 1] = data[i];
                fast.dropFirstByte();
                backtracking.dropFirstByte();
            }
            const bool a = fast.match(reply, used);
            const bool b = backtracking.match(reply, used);
            ASSERT_EQ(a, b) << "byte " << i;
            const g2replyPositions& x = fast.best().positions;
            const g2replyPositions& y = backtracking.best().positions;
            ASSERT_EQ(x.positions, y.positions) << "byte " << i;
            ASSERT_EQ(x.values.size(), y.values.size()) << "byte " << i;
            for (size_t v = 0; v < x.values.size(); ++v) {
                EXPECT_EQ(x.values[v].name.view(), y.values[v].name.view());
                EXPECT_EQ(x.values[v].number, y.values[v].number);
                EXPECT_EQ(x.values[v].text.view(), y.values[v].text.view());
            }
            ++compared;
            if (a) break;
        }
    }
    EXPECT_GT(compared, 200);
}
