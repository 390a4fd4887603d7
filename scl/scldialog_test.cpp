/*
 * Exercises the dialog classes in layout and entry editing, in the stream form written and read
 * back into a mirror, and in small source programs that are run. A program that reaches DIALOG
 * goes through dialogTask into scriptedPeer, which stands where a window would: it rebuilds the
 * dialog from the bytes the program sent and takes its answers from a prepared list. Those answers
 * must be queued before the program runs, and each writes its values newest object first. In the
 * sources an @ marks the place where an error is expected. The character cell is shared by the
 * whole process, so tests that check pixel sizes set it through cellScope before they lay anything
 * out.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/fsocketerror.h"
#include "foundation/gmemorystream.h"
#include "scl/scl_test_support.h"
#include "scl/scldialog.h"
#include "scl/scldialogruntime.h"
#include "scl/scldialogunits.h"

namespace {

// The character cell for the duration of a test.
class cellScope {
public:
    // The old cell is saved in the initializers, before the body overwrites it; the destructor
    // puts it back even when a failed ASSERT leaves the test early.
    cellScope(int32_t width, int32_t height) : m_width(guiCharWidth.load()), m_height(guiCharHeight.load()) {
        guiCharWidth = width;
        guiCharHeight = height;
    }
    ~cellScope() {
        guiCharWidth = m_width;
        guiCharHeight = m_height;
    }

private:
    int32_t m_width, m_height;
};

gstr text(const char* t) { return gstr(t); }

// Where a test's dialogs are shown: each answer is a button and the values the operator
// entered; the dialog as the operator sees it is rebuilt from what the program sent.
class scriptedPeer : public sclDialogPeer {
public:
    // Button 0 is a cancel and carries no values, so its function may be null. Any other button
    // needs a callable one, even if it writes nothing.
    struct answer {
        uint32_t button;
        std::function<void(gstream&)> values;
    };

    // The description and the state go into one stream, in the order receiveDialog reads them.
    // Both ends get the same peer version, because the version picks the forms; a mismatch would
    // shift the reading.
    bool open(sclDialogRuntime& dialog, uint32_t& button) override {
        thread = std::this_thread::get_id();
        gmemoryStream out;
        out.setPeerVersion(version);
        dialog.transmit(out);
        dialog.transmitState(out);
        out.flush();
        gmemoryStream in(out.bytes());
        in.setPeerVersion(version);
        shown = std::make_unique<sclDialogMirror>();
        shown->receiveDialog(in);
        // Nothing may be left over: a field written but not read would otherwise go unnoticed
        // whenever the fields before it come out right.
        EXPECT_EQ(in.remaining(), 0u);
        return next(dialog, button);
    }
    // Sends the state and the changes only, not the description, and applies them to the mirror
    // that open() made. It therefore relies on open() having run first.
    bool update(sclDialogRuntime& dialog, uint32_t& button) override {
        gmemoryStream out;
        out.setPeerVersion(version);
        dialog.transmitState(out);
        dialog.transmitChanges(out);
        out.flush();
        gmemoryStream in(out.bytes());
        in.setPeerVersion(version);
        shown->receiveUpdate(in);
        EXPECT_EQ(in.remaining(), 0u);
        ++updates;
        return next(dialog, button);
    }
    void close(sclDialogRuntime&) override { ++closes; }

    // Takes one answer for each showing, whether from open() or update(), and returns false when
    // the list is used up, so a program that keeps its dialog open too often cannot loop. The
    // values take the same way as a real answer: written to bytes, closed with the state end, and
    // read by the program's dialog. An exception from receiveState passes through to the caller of
    // run().
    bool next(sclDialogRuntime& dialog, uint32_t& button) {
        if (m_next >= answers.size()) return false;
        answer& a = answers[m_next++];
        button = a.button;
        // A cancel returns before the values are touched, which is what allows a null function in
        // its answer.
        if (button == 0) return true;
        gmemoryStream values;
        values.setPeerVersion(version);
        a.values(values);
        // The end mark depends on the peer version, so the version is set on this stream before
        // anything is written and on the reading stream as well.
        sclWriteStateEnd(values);
        values.flush();
        gmemoryStream in(values.bytes());
        in.setPeerVersion(version);
        dialog.receiveState(in);
        return true;
    }

    std::vector<answer> answers;
    std::unique_ptr<sclDialogMirror> shown;
    // Applies to every stream the peer makes; a test that wants an older form has to change it
    // before the program runs.
    uint32_t version = gstream::ownVersion;
    int updates = 0, closes = 0;
    std::thread::id thread;

private:
    size_t m_next = 0;
};

class dialogTask : public testTask {
public:
    using testTask::testTask;
    // Counts the call before the dialog runs, so a test can tell a DIALOG that was reached but
    // refused from one that was not reached at all.
    int32_t doDialog(sclDialogRuntime& dialog) override {
        ++dialogs;
        return dialog.run(peer);
    }
    scriptedPeer peer;
    int dialogs = 0;
};

struct dialogRun : testRun {
    // The base's task is replaced by a dialogTask, and the static_cast in dialogs() depends on
    // that.
    explicit dialogRun(const std::string& source) : testRun(source) { task = std::make_unique<dialogTask>(reference); }
    dialogTask& dialogs() { return static_cast<dialogTask&>(*task); }
    scriptedPeer& peer() { return dialogs().peer; }
};

// Writes one value in the form an answer needs. Choices in lists and radio groups are sent as
// reals too, so this also serves for them.
void writeReal(gstream& s, double x) {
    gvalue v;
    v.setReal(x);
    v.write(s);
}

void writeText(gstream& s, const char* t) {
    gvalue v;
    v.setString(gstr(t));
    v.write(s);
}

// The number must belong to an existing object. An object of another kind makes the reference cast
// throw std::bad_cast, which fails the test instead of reading the wrong type.
template <class Item>
Item& itemAt(sclDialog& dialog, int32_t number) {
    return dynamic_cast<Item&>(*dialog.findItem(number));
}

// Builds the dialog of the program's statements without showing it.
std::unique_ptr<sclDialogRuntime> built(testRun& run) {
    // A result of 1 with error number -1 is a program that ran to its end without an error; only
    // then is the dialog it built worth looking at.
    EXPECT_EQ(run.run(), 1);
    EXPECT_EQ(run.errorNumber(), -1);
    // The dialog is handed over to the caller, not yet laid out and without default buttons; tests
    // that need either call for it themselves.
    return run.task->takeDialogRuntime();
}

}  // namespace

// The layout in the dialog's units, at two character cells (the second one odd, so that
// every term is truncated on its own).
TEST(sclDialogLayout, ColumnsAndHeightsFollowTheCharacterCell) {
    struct expected {
        int32_t x, y;
        int32_t radioHeight, contentWidth, buttonWidth, contentHeight, clientWidth, clientHeight;
    };
    // The second cell shows where the truncation happens. Scaling the first radio height in one
    // step gives 62 * 13 / 16 = 50, but 48 is expected, because several terms each lose their
    // fraction. The button width agrees with 50 X/4: 100 at 8, and 87 from 87.5 at 7.
    for (const expected& e : {expected{8, 16, 62, 220, 100, 62, 378, 90}, expected{7, 13, 48, 192, 87, 48, 329, 70}}) {
        cellScope cell(e.x, e.y);
        testRun run("RDGRP R, \"a\", \"bb\", \"ccc\"");
        auto dialog = built(run);
        dialog->layout();
        EXPECT_EQ(dialog->findItem(0)->bounds.bottom, e.radioHeight) << e.x;
        EXPECT_EQ(dialog->contentWidth, e.contentWidth) << e.x;
        EXPECT_EQ(dialog->buttonWidth, e.buttonWidth) << e.x;
        EXPECT_EQ(dialog->contentHeight, e.contentHeight) << e.x;
        const sclDialogGeometry g = dialog->geometry();
        EXPECT_EQ(g.clientWidth, e.clientWidth) << e.x;
        EXPECT_EQ(g.clientHeight, e.clientHeight) << e.x;
    }
}

TEST(sclDialogLayout, EditsListsAndMenusShareTheColumns) {
    // All pixel numbers below hold for this cell only: X/4 is 2 and Y/8 is 2.
    cellScope cell(8, 16);
    // The objects get the numbers 0 to 4 in this order. The carriage return at the end of the
    // second caption is what puts it above its field instead of in the caption column.
    testRun run(
        "NUMEDIT \"Volt\", V, \"mV\"\n"
        "STREDIT \"Name\" + CHR$(13), N$\n"
        "LIST \"Pick\", L, \"alpha\", \"b\", \"c\"\n"
        "LISTW \"Wide\", W, 30\n"
        "MENU \"Mode\", M, 25, \"x\"\n");
    auto dialog = built(run);
    dialog->layout();
    auto& number = itemAt<sclDialogEdit>(*dialog, 0);
    auto& name = itemAt<sclDialogEdit>(*dialog, 1);
    // Caption column: "Volt" + 5 X/4; suffix column: "mV" + 5 X/4.
    EXPECT_EQ(number.captionColumn, 42);
    // Four characters of 8 and 10 more make the 42 of the caption column; two characters and 10
    // make 26 here.
    EXPECT_EQ(number.suffixColumn, 26);
    // The widest: the text edit with its caption above, 40 X + 8 + S.
    EXPECT_EQ(dialog->contentWidth, 40 * 8 + 8 + 26);
    // The first edit spans 0 to 28. A gap of 12 puts the second at 40, and its 28 for the field
    // and 22 for the caption above end it at 90.
    EXPECT_EQ(number.bounds.top, 0);
    EXPECT_EQ(number.bounds.bottom, 28);           // 14 Y/8
    EXPECT_EQ(name.bounds.top, 40);                // 6 Y/8 apart
    EXPECT_EQ(name.bounds.bottom, 90);             // plus 11 Y/8 for the caption above
    EXPECT_EQ(name.pixelWidth, 0);                 // fills the column
    auto& list = itemAt<sclDialogList>(*dialog, 2);
    // Three entries of 16, 4 more and 22, which equals the 11 Y/8 that a caption above takes, make
    // 74.
    EXPECT_EQ(list.bounds.bottom - list.bounds.top, 3 * 16 + 4 + 22);
    // Without a width of its own the list fills the column, here 354 pixels, unlike the LISTW
    // after it.
    EXPECT_EQ(list.bounds.right, dialog->contentWidth);
    auto& wide = itemAt<sclDialogList>(*dialog, 3);
    EXPECT_EQ(wide.bounds.right, 30 * 8 + 16 + 8);   // own width: 30 X + scroll bar + 8
    auto& menu = itemAt<sclDialogMenu>(*dialog, 4);
    EXPECT_EQ(menu.captionColumn, 42);
    // The 200 is the menu's 25 characters of 8. The 26 and 42 are the shared suffix and caption
    // columns, so the menu pays for a suffix column although it has no suffix itself.
    EXPECT_EQ(menu.pixelWidth, 26 + 20 + 200 + 8 + 42);
}

// Sizes that would overflow 32 bits are held to what a window takes.
TEST(sclDialogLayout, HugeSizesAreBounded) {
    cellScope cell(8, 16);
    // 4294967295 is the largest unsigned 32-bit number, and 2147483647 the largest signed one;
    // multiplied by a cell of 8 or 16, neither fits in 32 bits.
    testRun run("LISTW \"\", L, 4294967295, 4294967295\nNUMEDIT \"\", V, 2147483647");
    auto dialog = built(run);
    dialog->layout();
    const sclDialogGeometry g = dialog->geometry();
    EXPECT_EQ(dialog->findItem(0)->bounds.right, sclDialogUnits::maxPixels);
    EXPECT_LE(g.clientWidth, sclDialogUnits::maxPixels);
    EXPECT_LE(g.clientHeight, sclDialogUnits::maxPixels);
    // A height that wrapped round to a negative number would pass the upper bound, so the lower
    // one is checked too.
    EXPECT_GT(g.clientHeight, 0);
}

// The underscore is dropped and an & goes before the character it followed. A literal & is doubled
// so that it is not taken for a mark, and an underscore with nothing before it stays as text.
// Every underscore that follows a character counts, not just the first.
TEST(sclDialogText, MnemonicsMarkTheCharacterBeforeTheUnderscore) {
    EXPECT_EQ(sclToMnemonic(text("Save_ all")), "Sav&e all");
    EXPECT_EQ(sclToMnemonic(text("R&D")), "R&&D");
    EXPECT_EQ(sclToMnemonic(text("_lead")), "_lead");
    EXPECT_EQ(sclToMnemonic(text("a_b_")), "&a&b");
}

// Entry numbers are those of adding, not places in the sorted display. For b, a, c the display
// order is a (1), b (0), c (2), so deleting 1 moves to 0. Already deleted entries are skipped, and
// -1 means that none remains.
TEST(sclDialogEntries, DeletingAnswersTheEntryTheDisplayMovesTo) {
    struct deletion {
        int32_t kind;
        std::vector<const char*> entries;
        std::vector<int32_t> deleted;   // before the step
        int32_t remove;
        int32_t expected;
    };
    const deletion cases[] = {
        {sclDialogList::sortedRequired, {"b", "a", "c"}, {}, 1, 0},        // a: next in order is b
        {sclDialogList::sortedRequired, {"b", "a", "c"}, {}, 2, 0},        // c is last: the one before, b
        {sclDialogList::inOrder, {"x", "y", "z"}, {1}, 2, 0},              // after it none: before it
        {sclDialogList::inOrder, {"x", "y", "z"}, {1}, 0, 2},
        {sclDialogList::inOrder, {"x", "y", "z"}, {0, 1}, 2, -1},          // the last remaining one
    };
    for (const deletion& c : cases) {
        sclDialogList list(text("L"), c.kind, 0, 0);
        for (const char* e : c.entries) list.addListItem(text(e));
        for (int32_t d : c.deleted) {
            // editItems takes the index by reference and overwrites it with the neighbour's
            // number, so each deletion gets a variable of its own.
            int32_t i = d;
            // A null text asks for deletion. ASSERT stops here because the expected neighbour
            // means nothing if the preparation failed.
            ASSERT_EQ(list.editItems(false, i, nullptr), sclDialogStatus::done);
        }
        int32_t index = c.remove;
        EXPECT_EQ(list.editItems(false, index, nullptr), sclDialogStatus::done);
        EXPECT_EQ(index, c.expected) << c.remove;
    }
    sclDialogList list(text("L"), sclDialogList::inOrder, 0, 0);
    for (const char* e : {"x", "y", "z"}) list.addListItem(text(e));
    int32_t index = 2;
    list.editItems(false, index, nullptr);
    // The first deletion moved index to a neighbour; it must be set again to name the same entry
    // twice.
    index = 2;
    EXPECT_EQ(list.editItems(false, index, nullptr), sclDialogStatus::noSuchListEntry);   // already deleted
    int32_t count = 0;
    // The second argument chooses what is counted: true gives the entries still there, false the
    // highest number given out, deleted ones included.
    list.countItems(false, true, count);
    EXPECT_EQ(count, 2);
    list.countItems(false, false, count);
    EXPECT_EQ(count, 3);
    const gstr added("w");
    // An index of -1 with a text appends. The deleted entry 2 keeps its number, so the new entry
    // gets 3 and numbers a program already holds still name the same entries.
    index = -1;
    list.editItems(false, index, &added);
    EXPECT_EQ(index, 3);   // after the deleted one
    // The first argument tells whether the caller means a menu, so a list asked as a menu and a
    // menu asked as a list are both refused.
    EXPECT_EQ(list.countItems(true, false, count), sclDialogStatus::notAMenu);
    sclDialogMenu menu(text("M"), sclDialogMenu::required, 0);
    EXPECT_EQ(menu.countItems(false, false, count), sclDialogStatus::notAList);
}

// Every object kind goes through the stream form and comes back the same; a peer below 600
// gets a deleted entry as an empty one, so that the entries after it keep their numbers.
TEST(sclDialogStream, EveryKindRoundTrips) {
    // DLGTITLE makes no object, so the objects run from the text at 0 to the menu at 6, with the
    // list at 5.
    testRun run(
        "DLGTITLE \"T\"\nDLGTEXT \"hello\"\nDLGLINE\nINTEDIT \"N\", N, \"s\", -5, 5, 6\nCHKBOX B%, \"c\"\n"
        "RDGRP0 R, \"a\", \"b\"\nSLIST0 \"L\", L, 4, \"p\", \"q\", \"r\"\nMENU0 \"M\", M, 9, \"m\"\nBUTTON0 \"Go\"\nCANCELBTN\n");
    auto dialog = built(run);
    // Deletes "q" before anything is sent, so that the stream has to carry a gap between "p" and
    // "r".
    int32_t second = 1;
    dialog->findItem(5)->editItems(false, second, nullptr);
    // These versions lie on the two sides of the change in the forms. Each pass needs a fresh
    // mirror, since receive() expects an empty dialog.
    for (uint32_t version : {600u, 599u}) {
        gmemoryStream out;
        out.setPeerVersion(version);
        dialog->transmit(out);
        dialog->transmitState(out);
        out.flush();
        gmemoryStream in(out.bytes());
        in.setPeerVersion(version);
        sclDialogMirror mirror;
        mirror.receiveDialog(in);
        EXPECT_EQ(in.remaining(), 0u) << version;
        EXPECT_EQ(mirror.title, "T");
        ASSERT_EQ(mirror.items.size(), 7u);
        EXPECT_EQ(itemAt<sclDialogStaticText>(mirror, 0).text, "hello");
        auto& edit = itemAt<sclDialogEdit>(mirror, 2);
        EXPECT_EQ(edit.kind, sclDialogEdit::integer);
        EXPECT_EQ(edit.min, -5);
        EXPECT_EQ(edit.max, 5);
        EXPECT_EQ(edit.width, 6);
        EXPECT_EQ(edit.suffix, "s");
        EXPECT_EQ(itemAt<sclDialogRadioGroup>(mirror, 4).buttons.size(), 2u);
        EXPECT_EQ(itemAt<sclDialogRadioGroup>(mirror, 4).kind, sclDialogRadioGroup::optional);
        auto& list = itemAt<sclDialogList>(mirror, 5);
        EXPECT_EQ(list.kind, sclDialogList::sortedOptional);
        ASSERT_EQ(list.entries.size(), 3u);
        // The size stays 3 with either version; what differs is whether the deleted entry arrives
        // as null or as an empty text.
        EXPECT_EQ(list.entries[1].isNull(), version >= 600) << version;
        EXPECT_EQ(list.entries[2], "r");
        EXPECT_EQ(list.height, 4);
        // A menu's width arrives only from version 600 on; below it the mirror is left with 0.
        EXPECT_EQ(itemAt<sclDialogMenu>(mirror, 6).width, version >= 600 ? 9 : 0);
        ASSERT_EQ(mirror.buttons.size(), 2u);
        // The stream holds a button's text and kind but not its number, so the mirror has to count
        // again and reach the same numbers as the program's side.
        EXPECT_EQ(mirror.buttons[0].number, 1);
        EXPECT_EQ(mirror.buttons[1].number, 0);
        // Of the seven objects the text and the line hold no value, which leaves five.
        EXPECT_EQ(mirror.values.size(), 5u);   // newest object first
        EXPECT_EQ(mirror.values.front().item, mirror.findItem(6));
    }
}

TEST(sclDialogStream, MalformedDialogsAreProtocolErrors) {
    auto head = [](gstream& s) { gstr("T").writeTo(s); };
    // Each case writes a good title and then just enough to reach one bad field. The button cases
    // first write a 0 byte to end the objects, and their kind 3 is one beyond cancel, which is 2.
    const std::vector<std::pair<const char*, std::function<void(gstream&)>>> cases = {
        {"unknown type", [&](gstream& s) { head(s); s.writeByte(8); }},
        {"count below -1", [&](gstream& s) { head(s); s.writeByte(6); gstr("c").writeTo(s); s.writeInt32(-2); }},
        {"huge count", [&](gstream& s) { head(s); s.writeByte(7); gstr("c").writeTo(s); s.writeInt32(0x7FFFFFFF); }},
        {"list kind", [&](gstream& s) { head(s); s.writeByte(6); gstr("c").writeTo(s); s.writeInt32(0); s.writeByte(4); }},
        {"edit kind", [&](gstream& s) { head(s); s.writeByte(3); gstr("c").writeTo(s); gstr("").writeTo(s); s.writeByte(6); }},
        {"negative width", [&](gstream& s) { head(s); s.writeByte(7); gstr("c").writeTo(s); s.writeInt32(0); s.writeByte(0); s.writeInt32(-1); }},
        {"button kind", [&](gstream& s) { head(s); s.writeByte(0); gstr("b").writeTo(s); s.writeByte(3); }},
        {"two cancels", [&](gstream& s) { head(s); s.writeByte(0); gstr("a").writeTo(s); s.writeByte(2); gstr("b").writeTo(s); s.writeByte(2); }},
        {"cut short", [&](gstream& s) { head(s); s.writeByte(1); }},
    };
    for (const auto& [name, write] : cases) {
        gmemoryStream out;
        write(out);
        out.flush();
        gmemoryStream in(out.bytes());
        sclDialogMirror mirror;
        // A plain try is used because the error code has to be looked at and the failing case
        // named; EXPECT_THROW would check the type alone.
        try {
            mirror.receiveDialog(in);
            ADD_FAILURE() << name << " was read";
        } catch (const fsocketError& e) {
            // A short stream fails as the stream does; everything else breaks the protocol.
            if (std::string(name) != "cut short") {
                // Many of these streams end right after the bad field, so a reader that accepted
                // it would fail anyway for want of bytes. The code tells a refused field from a
                // stream that ran out.
                EXPECT_EQ(e.code(), fsocketError::protocolError) << name;
            }
        }
    }
}

// The statements' errors and where they stand.
TEST(sclDialogStatements, ErrorsStandWhereTheFaultIs) {
    struct errorCase {
        const char* source;
        int32_t error;
    };
    // The mark stands at the argument at fault, or after the last accepted one when something is
    // missing or too much. In the INTEDIT case the limits are 5 and 4, each fine alone, so the
    // error stands at the second.
    const errorCase cases[] = {
        {"CANCELBTN\n@CANCELBTN \"x\"", sclErrorSecondCancelbtn},
        {"MENU \"m\", M\nLITEM @\"a\"", sclErrorMisplacedLitem},
        {"@ADDLITEM L, \"a\"", sclErrorDialogListItemOutsideDialog},
        {"INTEDIT \"i\", I, 5, @4", sclErrorIllegalValue},
        {"NUMEDIT \"n\", V, 5@, 6", sclErrorTooManyArguments},
        {"DLGTEXT \"a\";@", sclErrorBadExpressionListTermination},
        {"CHKBOX @X, \"c\"", sclErrorBooleanVariableExpected},
        {"STREDIT \"s\", @X", sclErrorStringVariableExpected},
        {"LISTW \"l\", L@", sclErrorTooFewArguments},
        {"DLGTITLE @\"\"", sclErrorIllegalValue},
        {"BUTTON @\"\"", sclErrorIllegalValue},
        {"NUMEDIT \"n\", V, @1.5", sclErrorIllegalValue},
        {"DIALOG @S$", sclErrorNumericalVariableExpected},
        {"DIALOG R, @99", sclErrorUnknownLineNumber},
        {"@DLGERROR X", sclErrorDlgerrorOutsideDialog},
        {"X = @COUNTLITEMS(L)", sclErrorDialogListItemOutsideDialog},
        {"X = @MITEMEXISTS%(M, 1)", sclErrorDialogMenuItemOutsideDialog},
    };
    for (const errorCase& c : cases) {
        // No answers are queued, so a DIALOG that wrongly got past its arguments would find the
        // peer's list empty instead of waiting.
        dialogRun run(c.source);
        run.run();
        EXPECT_EQ(run.errorNumber(), c.error) << c.source;
        EXPECT_EQ(run.errorOffset(), run.marker) << c.source;
    }
}

TEST(sclDialogStatements, ButtonsAndDefaults) {
    testRun run("BUTTON \"a\"\nCANCELBTN \"No\"\nBUTTON0 \"b\"\nBUTTON \"c\"");
    auto dialog = built(run);
    ASSERT_EQ(dialog->buttons.size(), 4u);
    // Numbers go by order of definition: "a" gets 1, "No" 0, "b" 2 and "c" 3.
    EXPECT_EQ(dialog->buttons[1].number, 0);
    EXPECT_EQ(dialog->buttons[1].text, "No");
    EXPECT_EQ(dialog->buttons[3].number, 3);   // the cancel button takes no number
    // Building a dialog without buttons leaves it without; OK and Cancel come only from the call
    // to addDefaultButtons.
    testRun bare("DLGTEXT \"x\"");
    auto defaults = built(bare);
    defaults->addDefaultButtons();
    ASSERT_EQ(defaults->buttons.size(), 2u);
    EXPECT_EQ(defaults->buttons[0].text, "OK");
    EXPECT_EQ(defaults->buttons[0].number, 1);
    EXPECT_EQ(defaults->buttons[1].kind, sclDialogButton::cancel);
    EXPECT_EQ(defaults->title, "TEST");
    // An empty text adds no object and so uses up no object number.
    testRun empty("DLGTEXT \"\"");
    EXPECT_TRUE(built(empty)->items.empty());
}

// A button subroutine runs in the program's own thread; a 0 left in the result variable keeps
// the dialog open with the program's new values, entries and error object; the next button
// ends it with its number.
TEST(sclDialogRuntime, SubroutinesKeepTheDialogOpenOrEndIt) {
    // Pressing Stay sets R to 2, so the subroutine clears it, turns "typed" into "typed!", adds
    // entry 4 and deletes entry 1, whose neighbour is 2. Three entries remain while the highest
    // number is 4. Pressing Go leaves R at 1, the IF is passed over, and the dialog ends. The
    // program counts entries from 1, the C++ side from 0.
    dialogRun run(
        "S$ = \"x\"\nSTREDIT \"Name\", S$\nLIST \"L\", L, \"a\", \"b\", \"c\"\nBUTTON \"Go\"\nBUTTON \"Stay\"\n"
        "DIALOG R, 100\nDONE = R\nEND\n"
        "100 CALLS = CALLS + 1\nIF R = 2 THEN\nR = 0\nS$ = S$ + \"!\"\nADDLITEM L, \"d\", N\nDELLITEM L, 1, NX\n"
        "C = COUNTLITEMS(L)\nMX = MAXLITEM(L)\nT$ = LITEM$(L, 4)\nE% = LITEMEXISTS%(L, 1)\nDLGERROR L\nENDIF\nRETURN\n");
    std::thread::id programThread = std::this_thread::get_id();
    scriptedPeer& peer = run.peer();
    // The list was defined after the edit, so its value comes first. Swapping the two writes would
    // give each object a value of the wrong kind.
    peer.answers.push_back({2, [](gstream& s) { writeReal(s, 3); writeText(s, "typed"); }});
    peer.answers.push_back({1, [](gstream& s) { writeReal(s, 1); writeText(s, "final"); }});
    EXPECT_EQ(run.run(), 1);
    EXPECT_EQ(run.errorNumber(), -1);
    EXPECT_EQ(peer.thread, programThread);
    EXPECT_EQ(run.number("CALLS"), 2);
    EXPECT_EQ(run.number("N"), 4);
    EXPECT_EQ(run.number("NX"), 2);
    EXPECT_EQ(run.number("C"), 3);
    EXPECT_EQ(run.number("MX"), 4);
    EXPECT_EQ(run.text("T$"), "d");
    EXPECT_EQ(run.boolean("E%"), 0);
    // Only the first answer leads to an update; the second ends the dialog, which closes without
    // being shown again.
    EXPECT_EQ(peer.updates, 1);
    EXPECT_EQ(peer.closes, 1);
    // The update showed what the subroutine made of the operator's entry, and the list's
    // new entries with the deleted one in its place.
    auto& shownList = itemAt<sclDialogList>(*peer.shown, 1);
    // Four entries with the first one null: the program's entry 1 is index 0 here, and "d" is at
    // index 3.
    ASSERT_EQ(shownList.entries.size(), 4u);
    EXPECT_TRUE(shownList.entries[0].isNull());
    EXPECT_EQ(peer.shown->errorObject, peer.shown->findItem(1));
    EXPECT_EQ(std::string(peer.shown->values.back().value.text.view()), "typed!");
    // The second answer went to the program's dialog only, so the mirror still holds "typed!"
    // while the variable has the final text.
    EXPECT_EQ(run.text("S$"), "final");
    EXPECT_EQ(run.number("DONE"), 1);
}

TEST(sclDialogRuntime, EndsCancelsAndRefusals) {
    {   // END in the subroutine ends the program.
        dialogRun run("BUTTON \"a\"\nDIALOG R, 100\nAFTER = 1\nEND\n100 END\n");
        // The button is not 0, so next() calls the function; it writes nothing because no object
        // here holds a value.
        run.peer().answers.push_back({1, [](gstream&) {}});
        EXPECT_EQ(run.run(), 1);
        EXPECT_EQ(run.number("AFTER"), -12345);
        EXPECT_EQ(run.peer().closes, 1);
    }
    {   // Cancel with a result variable restores what the variables were when bound.
        // S$ is "old" when STREDIT binds it and "changed" when DIALOG starts. The cancel brings
        // back the value from the binding, not the one from the start of the dialog.
        dialogRun run("S$ = \"old\"\nSTREDIT \"s\", S$\nS$ = \"changed\"\nDIALOG R\nAFTER = 1\n");
        run.peer().answers.push_back({0, nullptr});
        EXPECT_EQ(run.run(), 1);
        EXPECT_EQ(run.text("S$"), "old");
        EXPECT_EQ(run.number("R"), 0);
        EXPECT_EQ(run.number("AFTER"), 1);
    }
    {   // Without arguments a cancel ends the program.
        dialogRun run("DIALOG\nAFTER = 1\n");
        run.peer().answers.push_back({0, nullptr});
        EXPECT_EQ(run.run(), 1);
        EXPECT_EQ(run.number("AFTER"), -12345);
    }
    {   // A subroutine that stores 5 ends the dialog with the pressed button; R keeps 5.
        dialogRun run("BUTTON \"a\"\nBUTTON \"b\"\nDIALOG R, 100\nEND\n100 R = 5\nRETURN\n");
        run.peer().answers.push_back({2, [](gstream&) {}});
        run.run();
        EXPECT_EQ(run.number("R"), 5);
        EXPECT_EQ(run.peer().closes, 1);
    }
    {   // A value its object refuses: error 29 at the variable, and the program aborts.
        dialogRun run("L = 4\nLIST \"l\", @L, \"a\"\nDIALOG R\nAFTER = 1\n");
        EXPECT_EQ(run.run(), 0);
        EXPECT_EQ(run.errorNumber(), sclErrorIllegalValue);
        EXPECT_EQ(run.errorOffset(), run.marker);
        // DIALOG was reached once, yet the peer has no mirror: the value 4 for a list of one entry
        // is refused before open() is called.
        EXPECT_EQ(run.dialogs().dialogs, 1);
        EXPECT_EQ(run.peer().shown, nullptr);
    }
}

// A peer's answer must suit the objects: a radio choice beyond the group, or a value of the
// wrong kind, is a protocol error and changes no variable.
TEST(sclDialogRuntime, PeerValuesAreRangeChecked) {
    dialogRun run("R = 1\nRDGRP R, \"a\", \"b\", \"c\"\nS$ = \"keep\"\nSTREDIT \"s\", S$\nDIALOG X\n");
    // The text comes first and suits its object; only the 4 after it is beyond the three radio
    // buttons. S$ must still be "keep", so no value may reach a variable until all of them have
    // been checked.
    run.peer().answers.push_back({1, [](gstream& s) { writeText(s, "new"); writeReal(s, 4); }});
    EXPECT_THROW(run.run(), fsocketError);
    EXPECT_EQ(run.number("R"), 1);
    EXPECT_EQ(run.text("S$"), "keep");
    dialogRun kinds("R = 1\nRDGRP R, \"a\"\nDIALOG X\n");
    // A text is refused for a radio group even though it reads as a number; values are not
    // converted.
    kinds.peer().answers.push_back({1, [](gstream& s) { writeText(s, "1"); }});
    EXPECT_THROW(kinds.run(), fsocketError);
    dialogRun button("BUTTON \"a\"\nDIALOG X\nAFTER = 1\n");
    button.peer().answers.push_back({7, [](gstream&) {}});
    EXPECT_EQ(button.run(), 0);   // no such button: aborted
    // The window must be closed even when the program is aborted for an unknown button.
    EXPECT_EQ(button.peer().closes, 1);
}

TEST(sclDialogRuntime, ItemStatementsAndFunctionsFindTheirObject) {
    struct errorCase {
        const char* body;
        int32_t error;
    };
    // Each body runs after entry 2 of L has been deleted, so @2 names an entry that did exist. G
    // belongs to an object of the wrong kind and Z to no object at all, and the two give different
    // errors.
    const errorCase cases[] = {
        {"X = COUNTLITEMS(@G)", sclErrorDialogObjectIsNotAList},
        {"X = COUNTLITEMS(@Z)", sclErrorDialogListItemVariableNotUsed},
        {"X = MITEMEXISTS%(@L, 1)", sclErrorDialogObjectIsNotAMenu},
        {"X$ = LITEM$(L, @2)", sclErrorDialogListHasNoSuchItem},
        {"DELLITEM L, @2", sclErrorDialogListHasNoSuchItem},
        {"SETMITEM @L, 1, \"x\"", sclErrorDialogObjectIsNotAMenu},
        {"DLGERROR @Z", sclErrorDlgerrorVariableNotUsed},
    };
    for (const errorCase& c : cases) {
        const std::string source = "LIST \"l\", L, \"a\", \"b\"\nRDGRP G, \"r\"\nDIALOG R, 100\nEND\n100 DELLITEM L, 2\n" +
                                   std::string(c.body) + "\nRETURN\n";
        dialogRun run(source);
        // The radio group is the newer object, so the first value is for G and the second for L.
        run.peer().answers.push_back({1, [](gstream& s) { writeReal(s, 0); writeReal(s, 0); }});
        EXPECT_EQ(run.run(), 0) << c.body;
        EXPECT_EQ(run.errorNumber(), c.error) << c.body;
        EXPECT_EQ(run.errorOffset(), run.marker) << c.body;
    }
}
