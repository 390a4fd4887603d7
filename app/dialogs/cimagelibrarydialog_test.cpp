#include "app/dialogs/cimagelibrarydialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <fstream>
#include <thread>
#include <gtest/gtest.h>

#include "platform/testunreadpipe.h"
#include "app/dialogs/apptestsupport.h"
#include "app/dialogs/dialogtestsupport.h"
#include "foundation/gmutex.h"
#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "platform/systemtext.h"
#include "platform/testfolders.h"
#include "screens/gimagecodec.h"
#include "station/gbitmaphashtable.h"
#include "station/gimagelibrary.h"
#include "station/gstationloader.h"
#include "station/gstationservices.h"

namespace {

int lookups = 0;

class ImageLibraryTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform::setSystemCharacterSet(nullptr);
        gimageLibrary::clearFileName();
        gmutexLock lock(gstationMutex, gtimeout::infinite);
        glocalImageLibrary().removeAll();
        gstationLoaded = savedLoaded;
    }

    // The profile's list as stored.
    static void remember(const std::vector<std::string>& paths, int count) {
        const gregistryKey key(CImageLibraryDialog::listSection, gregistryKey::currentUser);
        key.writeInt(CImageLibraryDialog::countValue, count);
        for (size_t i = 0; i < paths.size(); ++i) key.writeString(entry(int(i)).c_str(), paths[i].c_str());
    }
    static std::vector<std::string> remembered() {
        const gregistryKey key(CImageLibraryDialog::listSection, gregistryKey::currentUser);
        std::vector<std::string> out;
        const int n = key.readInt(CImageLibraryDialog::countValue, -1);
        for (int i = 0; i < n; ++i) out.emplace_back(key.readString(entry(i).c_str(), "?").c_str());
        return out;
    }
    static std::string entry(int i) { return gregistryKey::listEntryName(i); }
    static void setLibrary(const char* path) {
        gfileName file;
        file.path.assign(path);
        gimageLibrary::setFileName(file);
    }
    static std::string currentLibrary() {
        gfileName file;
        return gimageLibrary::getFileName(file) ? file.path.c_str() : "(none)";
    }
    static std::vector<std::string> listed(const CImageLibraryDialog& d) {
        std::vector<std::string> out;
        for (int i = 0; i < d.libraries->count(); ++i) out.push_back(d.libraries->itemText(i).toStdString());
        return out;
    }
    static void choose(CImageLibraryDialog& d, int entry) {
        d.libraries->setCurrentIndex(entry);
        emit d.libraries->activated(entry);
    }
    static void type(CImageLibraryDialog& d, const char* text) { type(d, QString::fromLatin1(text)); }
    static void type(CImageLibraryDialog& d, const QString& text) {
        d.libraries->lineEdit()->selectAll();
        d.libraries->lineEdit()->insert(text);
    }
    // The dialog shown and its field focused (waited for) with its text selected, as the
    // user starts typing; the field.
    static QLineEdit* showForTyping(CImageLibraryDialog& d) {
        d.show();
        d.activateWindow();
        QLineEdit* field = d.libraries->lineEdit();
        field->setFocus();
        apptest::spinUntil([&] { return field->hasFocus(); });
        field->selectAll();
        return field;
    }
    // Keys as the user types them into the focused field.
    static void typeKeys(const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(QApplication::focusWidget(), &press);
        }
    }
    static void pressKey(QWidget* to, Qt::Key key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(to, &press);
    }
    // A loaded station whose pictures come from the library file.
    void stationWithOwnLibrary(int32_t reloadBlocked) {
        gstationLoaded = 1;
        gmutexLock lock(gstationMutex, gtimeout::infinite);
        glocalImageLibrary().openFile(0);
        glocalImageLibrary().closeFile();
        glocalImageLibrary().reloadBlocked = reloadBlocked;
    }

    platform::TestHome home{"orvant-imagelibrary"};
    recordingGui gui;
    gservicesScope<gfoundationServices> guiServices{{.gui = &gui}};
    gimageCodec codec;
    gservicesScope<gstationServices> stationServices{{.pictureCodec = &codec, .lookUpPicturesAgain = [] { ++lookups; }}};
    int32_t savedLoaded = gstationLoaded.load();
};

TEST_F(ImageLibraryTest, OpensWithTheRememberedListAndTheCurrentLibrary) {
    remember({"/lib/a.uil", "/lib/b.uil"}, 3);
    {
        // No library: Use None has nothing to do.
        CImageLibraryDialog dialog;
        EXPECT_EQ(listed(dialog), (std::vector<std::string>{"/lib/a.uil", "/lib/b.uil", "C:\\ImageLib.orvant-images"}));
        EXPECT_FALSE(dialog.useNoneButton->isEnabled());
        EXPECT_FALSE(dialog.updateScreens->isEnabled());
        EXPECT_FALSE(dialog.updateScreens->isChecked());
    }
    {
        setLibrary("/lib/b.uil");
        CImageLibraryDialog dialog;
        EXPECT_EQ(dialog.libraries->currentIndex(), 1);
        EXPECT_TRUE(dialog.useNoneButton->isEnabled());
    }
    setLibrary("/lib/B.uil");  // paths compare exactly
    CImageLibraryDialog dialog;
    EXPECT_EQ(dialog.libraries->currentIndex(), -1);
    EXPECT_EQ(dialog.libraries->currentText(), "/lib/B.uil");
}

TEST_F(ImageLibraryTest, OkPutsTheChoiceFirstAndKeepsTwenty) {
    std::vector<std::string> many;
    for (int i = 0; i < 25; ++i) many.push_back("/lib/" + std::to_string(i) + ".uil");
    remember(many, 25);
    {
        CImageLibraryDialog dialog;
        ASSERT_EQ(dialog.libraries->count(), CImageLibraryDialog::remembered);
        choose(dialog, 5);
        EXPECT_TRUE(dialog.useNoneButton->isEnabled());
        dialog.accept();
        EXPECT_EQ(currentLibrary(), "/lib/5.uil");
        const std::vector<std::string> stored = remembered();
        ASSERT_EQ(stored.size(), 20u);
        EXPECT_EQ(stored[0], "/lib/5.uil");
        EXPECT_EQ(stored[1], "/lib/0.uil");
        EXPECT_EQ(stored[19], "/lib/19.uil");
    }
    // A typed path of an entry's bytes is that entry, and moves first; a new one goes first
    // and the last falls off.
    {
        CImageLibraryDialog dialog;
        type(dialog, "/lib/7.uil");
        EXPECT_EQ(dialog.libraries->currentText(), "/lib/7.uil");
        dialog.accept();
        const std::vector<std::string> stored = remembered();
        ASSERT_EQ(stored.size(), 20u);
        EXPECT_EQ(stored[0], "/lib/7.uil");
        EXPECT_EQ(stored[1], "/lib/5.uil");
        EXPECT_EQ(std::count(stored.begin(), stored.end(), "/lib/7.uil"), 1);
        EXPECT_EQ(stored[19], "/lib/19.uil");
    }
    CImageLibraryDialog dialog;
    type(dialog, "/lib/new.uil");
    dialog.accept();
    const std::vector<std::string> stored = remembered();
    ASSERT_EQ(stored.size(), 20u);
    EXPECT_EQ(stored[0], "/lib/new.uil");
    EXPECT_EQ(stored[1], "/lib/7.uil");
    EXPECT_EQ(stored[19], "/lib/18.uil");
}

TEST_F(ImageLibraryTest, UseNoneClearsTheLibraryAndDropsItsEntry) {
    remember({"/lib/a.uil", "/lib/b.uil"}, 2);
    setLibrary("/lib/b.uil");
    CImageLibraryDialog dialog;
    dialog.useNone();
    EXPECT_EQ(dialog.libraries->currentText(), "");
    EXPECT_FALSE(dialog.useNoneButton->isEnabled());
    type(dialog, "x");
    EXPECT_TRUE(dialog.useNoneButton->isEnabled());
    type(dialog, "");
    EXPECT_FALSE(dialog.useNoneButton->isEnabled());
    choose(dialog, 1);
    dialog.useNone();
    dialog.accept();
    EXPECT_EQ(currentLibrary(), "(none)");
    EXPECT_EQ(remembered(), (std::vector<std::string>{"/lib/a.uil"}));
}

TEST_F(ImageLibraryTest, BrowseShowsTheChosenFile) {
    remember({"/lib/a.uil"}, 1);
    CImageLibraryDialog dialog;
    dialog.browse();  // cancelled
    EXPECT_EQ(dialog.libraries->currentIndex(), -1);
    ASSERT_EQ(gui.asked.size(), 1u);
    EXPECT_EQ(gui.asked[0].title, "Select Image Library");
    gui.answer = "/lib/a.uil";
    dialog.browse();
    EXPECT_EQ(dialog.libraries->currentIndex(), 0);
    EXPECT_TRUE(dialog.useNoneButton->isEnabled());
    gui.answer = "/else/c.uil";
    dialog.browse();
    EXPECT_EQ(dialog.libraries->currentIndex(), -1);
    EXPECT_EQ(dialog.libraries->currentText(), "/else/c.uil");
    dialog.accept();
    EXPECT_EQ(currentLibrary(), "/else/c.uil");
    EXPECT_EQ(remembered(), (std::vector<std::string>{"/else/c.uil", "/lib/a.uil"}));
}

// A path typed into the field is spelt as names are read, in the locale's set: "Åsa" is the
// byte C5 in an ISO 8859-1 locale and C3 85 in a UTF-8 one, and a character the set lacks
// goes as its UTF-8 bytes. The library's name is the path's last part; the entries typed over
// keep their bytes, and an entry of the typed path's bytes is that path.
TEST_F(ImageLibraryTest, ATypedPathIsSpeltInTheLocalesSet) {
    const std::string nasos = "\xd0\xbd\xd0\xb0\xd1\x81\xd0\xbe\xd1\x81";  // насос
    struct row {
        const char* set;
        std::string typed;  // UTF-8
        std::string spelt;
    };
    const row rows[] = {
        {"UTF-8", "/lib/\xc3\x85sa.uil", "/lib/\xc3\x85sa.uil"},
        {"ISO-8859-1", "/lib/\xc3\x85sa.uil", "/lib/\xc5sa.uil"},
        {"ISO-8859-1", "/lib/" + nasos + ".uil", "/lib/" + nasos + ".uil"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.set) + " " + r.typed);
        platform::setSystemCharacterSet(r.set);
        remember({"/lib/\xc5sa.uil", "/lib/\xc3\x85sa.uil"}, 2);
        CImageLibraryDialog dialog;
        type(dialog, QString::fromStdString(r.typed));
        dialog.accept();
        gfileName library;
        ASSERT_EQ(gimageLibrary::getFileName(library), 1);
        EXPECT_EQ(library.path.view(), r.spelt);
        EXPECT_EQ(library.name.view(), r.spelt.substr(r.spelt.rfind('/') + 1));
        // The entry of the same bytes moves first; the others keep theirs.
        std::vector<std::string> expected = {"/lib/\xc5sa.uil", "/lib/\xc3\x85sa.uil"};
        std::erase(expected, r.spelt);
        expected.insert(expected.begin(), r.spelt);
        EXPECT_EQ(remembered(), expected);
    }
}

// Typed by its keys, the field then left by Tab (or an entry then picked from the list), a
// path is taken only as it was typed or picked: another letter case, or a twin in another
// spelling, which reads alike, is another file; an entry is taken for the typed path only
// when it has the same bytes, and the field's text never changes.
TEST_F(ImageLibraryTest, ATypedPathTakesOnlyTheEntryOfItsBytes) {
    const std::string lower = "/srv/images/lib.lib";
    const std::string oldAsa = "/srv/images/\xc5sa.lib";  // an older system's ISO 8859-1
    enum class then { tab, pickFromList, downKey };
    struct row {
        const char* set;
        std::string typed;  // UTF-8
        then after;
        std::string taken;
        bool anEntry;  // the path taken is a remembered entry, which moves first
        bool fromOldAsa = false;  // the entry of the byte C5 is the current library
    };
    const row rows[] = {
        {"UTF-8", "/srv/images/LIB.lib", then::tab, "/srv/images/LIB.lib", false},
        {"ISO-8859-1", "/srv/images/LIB.lib", then::tab, "/srv/images/LIB.lib", false},
        {"UTF-8", "/srv/images/\xc3\xa5sa.lib", then::tab, "/srv/images/\xc3\xa5sa.lib", false},
        {"ISO-8859-1", "/srv/images/\xc3\xa5sa.lib", then::tab, "/srv/images/\xe5sa.lib", false},
        // "Åsa.lib": in UTF-8 the twin of the entry of the byte C5, which reads alike; in
        // ISO 8859-1 that entry's own bytes.
        {"UTF-8", "/srv/images/\xc3\x85sa.lib", then::tab, "/srv/images/\xc3\x85sa.lib", false},
        {"ISO-8859-1", "/srv/images/\xc3\x85sa.lib", then::tab, oldAsa, true},
        {"UTF-8", lower, then::tab, lower, true},
        // A key typed, then the entry of the byte C5 picked (from the list, by the arrow key,
        // while it is the current library): it keeps its bytes.
        {"UTF-8", "x", then::pickFromList, oldAsa, true},
        {"UTF-8", "x", then::downKey, oldAsa, true},
        {"UTF-8", "x", then::pickFromList, oldAsa, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.set) + " " + r.typed + " then " + std::to_string(int(r.after)));
        platform::setSystemCharacterSet(r.set);
        remember({lower, oldAsa}, 2);
        setLibrary(r.fromOldAsa ? oldAsa.c_str() : lower.c_str());
        CImageLibraryDialog dialog;
        QLineEdit* field = showForTyping(dialog);
        ASSERT_TRUE(field->hasFocus());
        const QString typed = QString::fromUtf8(r.typed);
        typeKeys(typed);
        switch (r.after) {
        case then::tab:
            pressKey(field, Qt::Key_Tab);
            ASSERT_TRUE(apptest::spinUntil([&] { return !field->hasFocus(); }));
            EXPECT_EQ(dialog.libraries->currentText().toStdString(), r.typed);
            break;
        case then::pickFromList: {
            dialog.libraries->showPopup();
            QAbstractItemView* list = dialog.libraries->view();
            ASSERT_TRUE(apptest::spinUntil([&] { return list->isVisible(); }));
            list->setCurrentIndex(list->model()->index(1, 0));
            pressKey(list, Qt::Key_Return);
            ASSERT_TRUE(apptest::spinUntil([&] { return !list->isVisible(); }));
            break;
        }
        case then::downKey: pressKey(field, Qt::Key_Down); break;
        }
        dialog.accept();
        gfileName library;
        ASSERT_EQ(gimageLibrary::getFileName(library), 1);
        EXPECT_EQ(library.path.view(), r.taken);
        std::vector<std::string> expected = {lower, oldAsa};
        if (r.anEntry) std::erase(expected, r.taken);
        expected.insert(expected.begin(), r.taken);
        EXPECT_EQ(remembered(), expected);
    }
}

// The field's inline completion, accepted, takes the entry it completed to by that entry's
// bytes: in UTF-8 the entry of an older system's byte C5 reads "Åsa.lib" as its UTF-8 twin
// does, and spelling the text anew would take the twin.
TEST_F(ImageLibraryTest, AnAcceptedCompletionTakesTheEntryOfItsBytes) {
    const std::string oldAsa = "/srv/images/\xc5sa.lib";
    const std::string twin = "/srv/images/\xc3\x85sa.lib";
    platform::setSystemCharacterSet("UTF-8");
    remember({oldAsa, twin}, 2);
    CImageLibraryDialog dialog;
    QLineEdit* field = showForTyping(dialog);
    ASSERT_TRUE(field->hasFocus());
    typeKeys(QStringLiteral("/srv/images/"));
    // The completion shows the first entry's rest, selected; Tab takes it.
    ASSERT_EQ(field->text(), QString::fromUtf8("/srv/images/\xc3\x85sa.lib"));
    ASSERT_EQ(field->selectedText(), QString::fromUtf8("\xc3\x85sa.lib"));
    pressKey(field, Qt::Key_Tab);
    ASSERT_TRUE(apptest::spinUntil([&] { return !field->hasFocus(); }));
    dialog.accept();
    gfileName library;
    ASSERT_EQ(gimageLibrary::getFileName(library), 1);
    EXPECT_EQ(library.path.view(), oldAsa);
    EXPECT_EQ(remembered(), (std::vector<std::string>{oldAsa, twin}));
}

TEST_F(ImageLibraryTest, LocalScreensReloadOnlyFromTheStationsOwnLibrary) {
    lookups = 0;
    stationWithOwnLibrary(1);  // pictures that came with a remote station
    {
        CImageLibraryDialog dialog;
        EXPECT_FALSE(dialog.updateScreens->isEnabled());
        dialog.accept();
        EXPECT_EQ(lookups, 0);
    }
    stationWithOwnLibrary(0);
    CImageLibraryDialog dialog;
    EXPECT_TRUE(dialog.updateScreens->isEnabled());
    EXPECT_TRUE(dialog.updateScreens->isChecked());
    dialog.accept();
    EXPECT_EQ(lookups, 1);
    gmutexLock lock(gstationMutex, gtimeout::infinite);
    EXPECT_FALSE(glocalImageLibrary().isFileOpen());
}

// The library's file is read away from the window's thread: a pipe nobody writes, whose open
// for reading would never return, holds neither the dialog nor the window; it is refused
// as no library file, and the screens keep the built-in picture.
TEST_F(ImageLibraryTest, ALibraryThatDoesNotOpenHoldsNeitherTheDialogNorTheWindow) {
    lookups = 0;
    stationWithOwnLibrary(0);
    unreadPipe pipe(home.path() + "/pipe.uil", apptest::patienceMs, unreadPipe::windowOpens::forReading);
    setLibrary(pipe.path.c_str());
    CImageLibraryDialog dialog;
    dialog.fileAway().limit = std::chrono::milliseconds(50);
    ASSERT_TRUE(dialog.updateScreens->isChecked());
    dialog.accept();
    pipe.windowGoesOn();
    EXPECT_FALSE(pipe.heldTheWindow()) << "the window's thread waited in the library's open";
    ASSERT_TRUE(apptest::spinUntil([&] { return !gui.boxes.empty() && !dialog.reading(); }));
    EXPECT_NE(std::string(gnamedText::withoutMarks(gstr(gui.boxes[0].c_str())).c_str()).find(pipe.path), std::string::npos)
        << gui.boxes[0];
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(lookups, 1);
    gmutexLock lock(gstationMutex, gtimeout::infinite);
    EXPECT_FALSE(glocalImageLibrary().isFileOpen());
    EXPECT_NE(glocalImageLibrary().defaultEntry(), nullptr);
}

// A bad library's question waits for the user: it is asked once the station mutex is free,
// which the user's answer would otherwise hold from every other thread.
TEST_F(ImageLibraryTest, ABadLibrarysQuestionIsAskedWithTheStationFree) {
    stationWithOwnLibrary(0);
    const std::string path = home.path() + "/bad.uil";
    std::ofstream(path, std::ios::binary) << "not a library";
    setLibrary(path.c_str());
    class otherThreadGui : public recordingGui {
    public:
        int messageBox(const gstr& text, uint32_t type) override {
            // Asked of another thread: this one takes the mutex again however held.
            std::thread([this] { stationFree = gmutexLock(gstationMutex, gtimeout(0)).held(); }).join();
            return recordingGui::messageBox(text, type);
        }
        bool stationFree = false;
    } asking;
    gservicesScope<gfoundationServices> askingServices{{.gui = &asking}};
    CImageLibraryDialog dialog;
    ASSERT_TRUE(dialog.updateScreens->isChecked());
    dialog.accept();
    ASSERT_TRUE(apptest::spinUntil([&] { return !asking.boxes.empty() && !dialog.reading(); }));
    EXPECT_NE(asking.boxes[0].find(path), std::string::npos) << asking.boxes[0];
    EXPECT_TRUE(asking.stationFree) << "the question was asked holding the station mutex";
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
