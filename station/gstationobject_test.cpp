/*
 * Checks how a line given to the outermost object's dispatchKeyword travels to the deepest open
 * child, and how each END closes one level. testOwner and objectTestElement are small station
 * objects for this: the owner's list makes elements through create, and a BIT element gets a list
 * of its own, so lines can go two levels down. The remaining cases cover the two-word setting
 * reader and what gdatabaseObject does with TITLE and END.
 */
#include "station/gstationobject.h"

#include <gtest/gtest.h>

#include "station/gdatabaseobject.h"
#include "station/gelementlist.h"
#include "station/gkeyword.h"

namespace {

// The lists hand this to create, so it decides which kind the factory makes besides BIT.
struct testContext {
    int allowedKind;
};

// An element with a required VALUE; a BIT element may open a nested element of its own.
class objectTestElement : public gstationObject {
public:
    // Null refuses the kind: the list then answers badValue, adds nothing and opens no child.
    static objectTestElement* create(int kindId, testContext* context) {
        if (kindId != context->allowedKind && kindId != keywordBit) return nullptr;
        return new objectTestElement(kindId);
    }
    explicit objectTestElement(int kindId) : kind(kindId) {}

    int parseKeyword(int id, const gstr& value) override {
        if (id == keywordValue) {
            // Tested before parsing, because a good parse overwrites setting; -1 stands for not
            // given yet.
            if (setting != -1) return givenTwice;
            if (gparseInt32(value.c_str(), setting) != 1) return badValue;
            return accepted;
        }
        // Without a nested list the keyword falls through to the base class.
        if (id == keywordResponseElement && nested) return nested->readElementKeyword(value);
        return gstationObject::parseKeyword(id, value);
    }
    // Counted even when the END is answered with invalid, as the first test shows.
    void end() override { ++endCalls; }
    int validate() override { return setting != -1 ? 1 : 0; }

    int kind;
    int32_t setting = -1;
    int endCalls = 0;
    // Set by the list that made the element, along with value, which takes the list's last
    // constructor argument: 7 in the owner's list, 9 in a BIT element's.
    gelementList<objectTestElement, testContext*, int>* list = nullptr;
    int value = 0;
    // Not owned: it points into testOwner::bitLists and stays null for other kinds.
    gelementList<objectTestElement, testContext*, int>* nested = nullptr;
};

using testList = gelementList<objectTestElement, testContext*, int>;

// An owner of elements with a SHOW setting that must be given.
class testOwner : public gstationObject {
public:
    testOwner() : elements(*this, &context, 7) {}

    int parseKeyword(int id, const gstr& value) override {
        if (id == keywordShow) return readBooleanKeyword(value, show, keywordYes, keywordNo);
        if (id == keywordResponseElement) {
            int result = elements.readElementKeyword(value);
            // A BIT element may hold elements of its own.
            if (result == accepted && elements.elements[elements.elements.count() - 1]->kind == keywordBit) {
                // An accepted line has appended its element, so the last one is the new one.
                auto* bit = elements.elements[elements.elements.count() - 1];
                // The BIT element is the new list's owner, so whatever that list opens becomes the
                // child of the element and not of testOwner.
                bitLists.push_back(std::make_unique<testList>(*bit, &context, 9));
                bit->nested = bitLists.back().get();
            }
            return result;
        }
        return gstationObject::parseKeyword(id, value);
    }
    void end() override { ++endCalls; }
    int validate() override { return show != -1 ? 1 : 0; }

    // Declared ahead of the lists that are given its address, so it is destroyed after them.
    testContext context{keywordData};
    int32_t show = -1;
    int endCalls = 0;
    testList elements;
    // Held by pointer so that a list keeps its address, which nested stores, when the vector
    // grows.
    std::vector<std::unique_ptr<testList>> bitLists;
};

// An END with a value is refused before end() runs, so endCalls stays 0. Without one, end() runs
// and validate decides: 0 gives invalid, 1 gives finished.
TEST(gstationObject, endNeedsNoValueAndAValidObject) {
    testOwner object;
    EXPECT_EQ(object.dispatchKeyword(keywordEnd, gstr("now")), gstationObject::badValue);
    EXPECT_EQ(object.endCalls, 0);
    EXPECT_EQ(object.dispatchKeyword(keywordEnd, gstr("")), gstationObject::invalid);  // SHOW missing
    EXPECT_EQ(object.endCalls, 1);
    EXPECT_EQ(object.dispatchKeyword(128 + 1, gstr("")), gstationObject::unknownKeyword);

    testOwner good;
    // NO stores 0, which validate counts as given, since it looks only for -1.
    EXPECT_EQ(good.dispatchKeyword(keywordShow, gstr("no")), gstationObject::accepted);
    EXPECT_EQ(good.dispatchKeyword(keywordEnd, gstr("")), gstationObject::finished);
    EXPECT_EQ(good.endCalls, 1);
}

// Every line enters at owner. The chain grows from owner to bit to data, then shrinks by one with
// each good END; a child's END answers accepted, and finished is kept for the owner's own.
TEST(gstationObject, linesGoToTheDeepestOpenChildUntilItsEnd) {
    testOwner owner;
    const gstr empty("");
    ASSERT_EQ(owner.dispatchKeyword(keywordResponseElement, gstr("BIT")), gstationObject::accepted);
    objectTestElement* bit = owner.elements.elements[0];
    EXPECT_EQ(owner.child, bit);
    EXPECT_EQ(bit->list, &owner.elements);
    EXPECT_EQ(bit->value, 7);

    // The element opens one of its own; its lines and its END stay inside it.
    ASSERT_EQ(owner.dispatchKeyword(keywordResponseElement, gstr("DATA")), gstationObject::accepted);
    objectTestElement* data = bit->nested->elements[0];
    EXPECT_EQ(bit->child, data);
    EXPECT_EQ(data->value, 9);
    EXPECT_EQ(owner.dispatchKeyword(keywordValue, gstr("3")), gstationObject::accepted);
    // The second VALUE reaches the same element and must leave the 3 in place.
    EXPECT_EQ(owner.dispatchKeyword(keywordValue, gstr("4")), gstationObject::givenTwice);
    EXPECT_EQ(owner.dispatchKeyword(keywordEnd, empty), gstationObject::accepted);
    EXPECT_EQ(data->setting, 3);
    EXPECT_EQ(data->endCalls, 1);
    EXPECT_EQ(bit->child, nullptr);
    EXPECT_EQ(owner.child, bit);

    // A failing END of the open element is reported as it is.
    EXPECT_EQ(owner.dispatchKeyword(keywordEnd, empty), gstationObject::invalid);
    // The refused END left the BIT element open, so this VALUE still reaches it and the next END
    // can close it.
    EXPECT_EQ(owner.dispatchKeyword(keywordValue, gstr("5")), gstationObject::accepted);
    EXPECT_EQ(owner.dispatchKeyword(keywordEnd, empty), gstationObject::accepted);
    EXPECT_EQ(owner.child, nullptr);

    EXPECT_EQ(owner.dispatchKeyword(keywordShow, gstr("YES")), gstationObject::accepted);
    EXPECT_EQ(owner.dispatchKeyword(keywordEnd, empty), gstationObject::finished);
    EXPECT_EQ(owner.endCalls, 1);
    // The DATA element is in the BIT element's list, so the owner counts one.
    EXPECT_EQ(owner.elements.elements.count(), 1);
}

TEST(gelementList, refusesAKindTheFactoryDoesNotMakeOrAValueOfMoreThanOneWord) {
    testOwner owner;
    for (const char* value : {"ANALOG", "DATA, BIT", "NOT A WORD", ""}) {
        EXPECT_EQ(owner.dispatchKeyword(keywordResponseElement, gstr(value)), gstationObject::badValue) << value;
    }
    // A refused line must leave no trace, or the lines after it would go to an element that was
    // never accepted.
    EXPECT_EQ(owner.elements.elements.count(), 0);
    EXPECT_EQ(owner.child, nullptr);
    // Blanks around the word and its case do not matter.
    EXPECT_EQ(owner.dispatchKeyword(keywordResponseElement, gstr(" data ")), gstationObject::accepted);
    EXPECT_EQ(owner.elements.elements.count(), 1);
}

TEST(readBooleanKeyword, takesOneOfTwoWordsOnce) {
    // Here before and after are the setting around the call, with -1 for not given. A NO over a
    // stored 0 gives 4, so repeating the same word is refused too; a word that does not fit gives
    // 3 and leaves -1.
    struct {
        const char* value;
        int32_t before;
        int result;
        int32_t after;
    } cases[] = {
        {"YES", -1, 0, 1},      {"no", -1, 0, 0},    {" Yes ", -1, 0, 1}, {"YES", 1, 4, 1},
        {"NO", 0, 4, 0},        {"MAYBE", -1, 3, -1}, {"YES, NO", -1, 3, -1}, {"ON", -1, 3, -1},
        {"", -1, 3, -1},
    };
    for (const auto& c : cases) {
        int32_t setting = c.before;
        EXPECT_EQ(readBooleanKeyword(gstr(c.value), setting, keywordYes, keywordNo), c.result) << c.value;
        EXPECT_EQ(setting, c.after) << c.value;
    }
    int32_t setting = -1;
    // The first keyword passed stands for 1 and the second for 0, so "single" stores 0.
    EXPECT_EQ(readBooleanKeyword(gstr("single"), setting, keywordAll, keywordSingle), 0);
    EXPECT_EQ(setting, 0);
}

class namedObject : public gdatabaseObject {
public:
    // The TITLE and END lines below get through with no kind.
    gobjectKind* getKind() const override { return nullptr; }
};

TEST(gdatabaseObject, titleIsOneValueGivenOnce) {
    // Outer blanks go and inner ones stay. A bare comma separates two values and is refused, while
    // quotes keep the comma and turn \t into a tab.
    struct {
        const char* value;
        int result;
        const char* title;  // null: still no title
    } cases[] = {
        {"  Pump  house 1 ", 0, "Pump  house 1"},
        {"\"a\\tb, c\"", 0, "a\tb, c"},
        {"", 0, ""},
        {"a, b", 3, nullptr},
        {"\"open", 3, nullptr},
    };
    for (const auto& c : cases) {
        namedObject object;
        EXPECT_EQ(object.dispatchKeyword(keywordTitle, gstr(c.value)), c.result) << c.value;
        if (c.title) {
            EXPECT_EQ(object.title, gstr(c.title)) << c.value;
            EXPECT_EQ(object.dispatchKeyword(keywordTitle, gstr("again")), gstationObject::givenTwice);
        } else {
            EXPECT_TRUE(object.title.isNull()) << c.value;
        }
    }
}

TEST(gdatabaseObject, endMarksTheObjectDefined) {
    namedObject object;
    // The base object does not know SHOW, and a refused line leaves defined at 0.
    EXPECT_EQ(object.dispatchKeyword(keywordShow, gstr("YES")), gstationObject::unknownKeyword);
    EXPECT_EQ(object.defined, 0);
    EXPECT_EQ(object.dispatchKeyword(keywordEnd, gstr("")), gstationObject::finished);
    EXPECT_EQ(object.defined, 1);
}

}  // namespace
