// The file the user names is the file opened, byte for byte, every way a station file or an
// image library's path arrives (the command line, a later start's hand-over, the Open
// dialog, the recent list, a drop, the Image Library's list), in a UTF-8 locale and in an
// ISO 8859-1 one; and the paths the store keeps are never rewritten on the way.
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cmainframe.h"
#include "app/controls/fakeopener.h"
#include "app/controls/ghelpfile.h"
#include "app/core/gcoreservicesscope.h"
#include "app/core/grecentstations.h"
#include "app/cstationapp.h"
#include "app/dialogs/apptestsupport.h"
#include "app/dialogs/cimagelibrarydialog.h"
#include "app/gfiledialog.h"
#include "app/ginstancechannel.h"
#include "app/handovertestsupport.h"
#include "app/gspeedtrace.h"
#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "foundation/guiservices.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/systemtext.h"
#include "platform/testfolders.h"
#include "station/gimagelibrary.h"
#include "station/gobjectkind.h"

namespace {

// The locales of the table.
enum class namesLocale { utf8, latin1 };

const char* localeName(namesLocale locale) { return locale == namesLocale::utf8 ? "C.UTF-8" : "en_US.ISO-8859-1"; }

// The ISO 8859-1 locale, made once per run with localedef in a folder of its own (the
// system need not have it); empty when it could not be made.
const std::string& latin1LocaleFolder() {
    static platform::TempFolder folder{"orvant-locale"};
    static const std::string made = [] {
        const std::string command = "localedef -i en_US -f ISO-8859-1 '" + folder.at("en_US.ISO-8859-1") + "' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // localedef may end with 1 for a mere warning: the locale's files decide.
        (void)status;
        return std::filesystem::exists(folder.at("en_US.ISO-8859-1/LC_CTYPE")) ? folder.path() : std::string();
    }();
    return made;
}

// The character set of a locale as a program started in it reads it (the ISO 8859-1 one
// through LOCPATH), asked of a child: glibc's newlocale keeps a little memory for good
// whenever LOCPATH is set, which the leak checker would take for ours.
std::string namesCharacterSet(namesLocale locale) {
    std::string command = std::string("LC_ALL=") + localeName(locale) + " locale charmap 2>/dev/null";
    if (locale == namesLocale::latin1) command = "LOCPATH='" + latin1LocaleFolder() + "' " + command;
    std::string set;
    if (FILE* child = ::popen(command.c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, child)) set = line;
        ::pclose(child);
    }
    while (!set.empty() && (set.back() == '\n' || set.back() == ' ')) set.pop_back();
    return set;
}

// Reads and spells names in the locale's character set, as the program started in that
// locale does, and goes back to the environment's.
class namesLocaleScope {
public:
    explicit namesLocaleScope(const std::string& characterSet) { platform::setSystemCharacterSet(characterSet.c_str()); }
    ~namesLocaleScope() { platform::setSystemCharacterSet(nullptr); }
    namesLocaleScope(const namesLocaleScope&) = delete;
    namesLocaleScope& operator=(const namesLocaleScope&) = delete;
};

// The names of the table, all in one folder: each file holds a screen of its own, by which
// the test knows which file was opened.
struct namedFile {
    const char* shown;    // for the report
    std::string name;     // the file's name, its bytes
    const char* screen;   // the one screen it holds
};

const std::string namesCyrillic = "\xd0\xbd\xd0\xb0\xd1\x81\xd0\xbe\xd1\x81";  // насос

const namedFile namedFiles[] = {
    {"Cyrillic", namesCyrillic + ".stn", "Nasos"},
    // ISO 8859-1 bytes from an older system: no UTF-8 (in a UTF-8 locale it shows as its
    // twin below does, and the file box still keeps the two apart by their bytes).
    {"C5 byte", "\xc5sa.stn", "OldAsa"},
    {"UTF-8 twin of the C5 byte", "\xc3\x85sa.stn", "NewAsa"},
    {"ASCII twin", "Asa.stn", "PlainAsa"},
};

// The ways a station file arrives.
enum class arrival {
    commandLine,
    commandLineThroughLink,  // a relative path through a link to the folder's child, then ".."
    handOver,
    openDialog,
    recentList,
    drop,
    dropNamingLocalhost,     // the file URL names the host "localhost"
    dropNamingThisMachine,   // the file URL names this machine's host name
};

const char* arrivalName(arrival way) {
    switch (way) {
    case arrival::commandLine: return "command line";
    case arrival::commandLineThroughLink: return "command line, through a link and ..";
    case arrival::handOver: return "hand-over";
    case arrival::openDialog: return "Open dialog";
    case arrival::recentList: return "recent list";
    case arrival::drop: return "drop";
    case arrival::dropNamingLocalhost: return "drop naming localhost";
    case arrival::dropNamingThisMachine: return "drop naming this machine";
    }
    return "?";
}

// This machine's host name, as the system gives it.
std::string namesHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// Boxes are answered OK; the file dialogs here are the program's own (askFileNameFor).
class namesUser : public gguiServices {
public:
    int messageBox(const gstr& text, uint32_t) override {
        boxes.emplace_back(gnamedText::withoutMarks(text).view());
        return gidOk;
    }
    void postMessageBox(const gstr& text, uint32_t) override { boxes.emplace_back(gnamedText::withoutMarks(text).view()); }
    void postLogLine(const gstr&, int) override {}
    int askFileName(int, int, const gstr&, gfileName&) override { return 0; }
    std::vector<std::string> boxes;
};

// Plays the user at the file box: chooses the entry of the name's bytes in the folder the box
// lists (where it starts) and accepts; closes a box that says the file is not there, and the
// file box that stays after it.
class namesDialogUser {
public:
    explicit namesDialogUser(std::string name) : m_name(std::move(name)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { step(); });
        m_timer.start(5);
    }

private:
    void step() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                box->close();
                m_refused = true;
                return;
            }
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<gfileBox*>(w);
            if (!dialog || !dialog->isVisible()) continue;
            if (dialog == m_chosenIn) {
                if (m_refused) dialog->reject();
                return;
            }
            if (!dialog->selectEntry(m_name)) return;  // not listed yet
            m_chosenIn = dialog;
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            return;
        }
    }

    std::string m_name;
    QTimer m_timer;
    QPointer<gfileBox> m_chosenIn;
    bool m_refused = false;
};

// The bytes of a path as a file manager puts them into a drop: a file URL, percent-encoded,
// with the host named or not.
QByteArray namesFileUrl(const std::string& path, const std::string& host = std::string()) {
    return "file://" + QByteArray::fromStdString(host) + QByteArray(path.data(), qsizetype(path.size())).toPercentEncoding("/");
}

// Each test runs in one of the locales (its parameter), the program started there.
class stationNames : public ::testing::TestWithParam<namesLocale> {
protected:
    stationNames() {
        gregistryKey("Settings").writeString("LogFile", home.at("events.log").c_str());
        std::filesystem::create_directories(folder());
        for (const namedFile& f : namedFiles)
            std::ofstream(at(f)) << "SCREEN " << f.screen << "\nBOUNDS 0,0,10,10\nEND\n";
    }
    ~stationNames() override { stop(); }

    void SetUp() override {
        if (GetParam() == namesLocale::latin1 && latin1LocaleFolder().empty())
            GTEST_SKIP() << "localedef is missing or could not make en_US.ISO-8859-1: the ISO 8859-1 rows are not run";
        const std::string set = namesCharacterSet(GetParam());
        ASSERT_EQ(set, GetParam() == namesLocale::utf8 ? "UTF-8" : "ISO-8859-1");
        inLocale.emplace(set);
        ASSERT_TRUE(start({"-nologo"}));
    }
    void TearDown() override {
        stop();
        inLocale.reset();
    }
    // For the report: the locale and what the row does.
    static std::string row(const std::string& what) { return std::string(localeName(GetParam())) + ", " + what; }

    // The folder of the station files, named outside ASCII too.
    std::string folder() const { return files.at("\xd1\x81\xd1\x82\xd0\xb0\xd0\xbd\xd1\x86\xd0\xb8\xd0\xb8"); }
    std::string at(const namedFile& f) const { return folder() + "/" + f.name; }

    bool start(const std::vector<std::string>& arguments) {
        app = std::make_unique<CStationApp>(gshellHooks{}, &user);
        return app->initInstance(arguments);
    }
    void stop() {
        if (!app) return;
        if (app->mainFrame() && !app->mainFrame()->hasShutDown()) app->mainFrame()->shutDown();
        app->exitInstance();
        app.reset();
    }
    void closeStation() {
        if (app->stationIsOpen()) {
            ASSERT_EQ(app->closeStation(0), 1);
        }
    }

    // The station now open is the named file's: the path opened, byte for byte, and the
    // screen that only that file holds.
    void expectOpened(const namedFile& f) {
        ASSERT_TRUE(app->stationIsOpen());
        EXPECT_EQ(app->stationPath().view(), at(f));
        EXPECT_NE(gobjectKind::screen().table.find(gstr(f.screen)), nullptr);
    }
    // The store's recent list: the named file's path first, as its bytes, and every entry
    // that was there before kept as it was.
    void expectRecentList(const namedFile& f, std::vector<std::string> before) {
        std::erase(before, at(f));
        before.insert(before.begin(), at(f));
        if (before.size() > grecentStationList::maxEntries) before.resize(grecentStationList::maxEntries);
        EXPECT_EQ(grecentStationList().entries(), before);
    }

    void arrive(arrival way, const namedFile& f);
    // Drops the file URL on the window, as a file manager does.
    void drop(const QByteArray& url);

    platform::TestHome home{"orvant-names"};
    platform::TempFolder files{"orvant-names-files"};
    platform::TempFolder runtime{"orvant-names-run"};
    namesUser user;
    gcoreServicesScope services;
    std::optional<namesLocaleScope> inLocale;
    std::unique_ptr<CStationApp> app;
};

// The working folder for the life of a scope: paths are given relative to it, as a user in
// a shell gives them.
class namesWorkingFolder {
public:
    explicit namesWorkingFolder(const std::string& folder) : m_saved(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~namesWorkingFolder() { std::filesystem::current_path(m_saved); }
    namesWorkingFolder(const namesWorkingFolder&) = delete;
    namesWorkingFolder& operator=(const namesWorkingFolder&) = delete;

private:
    std::filesystem::path m_saved;
};

void stationNames::arrive(arrival way, const namedFile& f) {
    switch (way) {
    case arrival::commandLine: {
        const namesWorkingFolder inFolder(folder());
        stop();
        ASSERT_TRUE(start({"-nologo", f.name}));
        return;
    }
    case arrival::handOver: {
        ginstanceChannel first(runtime.path());
        ASSERT_EQ(first.claim(), ginstanceChannel::claimResult::first);
        first.setTarget(app.get());
        const namesWorkingFolder inFolder(folder());
        ASSERT_TRUE(apptest::handOverServed(runtime.path(), ginstanceChannel::startTexts(f.name)));
        ASSERT_TRUE(apptest::spinUntil([&] { return app->stationIsOpen() && first.waitingTexts() == 0; }));
        first.setTarget(nullptr);
        return;
    }
    case arrival::openDialog: {
        // The box starts in the folder and lists every name, chosen by its bytes.
        namesDialogUser picker(f.name);
        gfileName file;
        file.path.assign((folder() + "/none.stn").c_str());
        auto answer = std::async(std::launch::async, [&] { return askFileNameFor(0, 0, gstr("Open Station"), file, nullptr); });
        const auto answered = [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        const bool inTime = apptest::spinUntil(answered);
        // A dialog still open would keep the answer (and this test) waiting for ever.
        if (!inTime) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
            }
            apptest::spinUntil(answered);
        }
        ASSERT_TRUE(inTime);
        ASSERT_EQ(answer.get(), 1);
        app->openStation(file);
        return;
    }
    case arrival::recentList: {
        // Put there by an earlier run: the list is read from the store.
        app->recentStations().add(at(f));
        ASSERT_TRUE(app->mainFrame()->routeCommand(grecentStationList::firstCommand));
        return;
    }
    case arrival::commandLineThroughLink: {
        // A link in another folder leads into a folder inside this one: ".." after it is
        // this folder, as the system takes it.
        std::filesystem::create_directories(folder() + "/inner");
        std::filesystem::create_directories(files.at("elsewhere"));
        std::error_code ignored;
        std::filesystem::create_directory_symlink(folder() + "/inner", files.at("elsewhere/lnk"), ignored);
        const namesWorkingFolder inFolder(files.at("elsewhere"));
        stop();
        ASSERT_TRUE(start({"-nologo", "lnk/../" + f.name}));
        return;
    }
    case arrival::drop:
    case arrival::dropNamingLocalhost:
    case arrival::dropNamingThisMachine: {
        const std::string host = way == arrival::drop                  ? std::string()
                                 : way == arrival::dropNamingLocalhost ? std::string("localhost")
                                                                       : namesHostName();
        ASSERT_NO_FATAL_FAILURE(drop(namesFileUrl(at(f), host)));
        ASSERT_TRUE(apptest::spinUntil([&] { return app->stationIsOpen(); }));
        return;
    }
    }
}

void stationNames::drop(const QByteArray& url) {
    QMimeData dragged;
    dragged.setData(QStringLiteral("text/uri-list"), url + "\r\n");
    CMainFrame& frame = *app->mainFrame();
    const QPoint point = frame.rect().center();
    QDragEnterEvent enter(point, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&frame, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropped(point, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&frame, &dropped);
}

TEST_P(stationNames, EveryWayOpensTheNamedFile) {
    for (const arrival way : {arrival::commandLine, arrival::commandLineThroughLink, arrival::handOver, arrival::openDialog,
                              arrival::recentList, arrival::drop, arrival::dropNamingLocalhost, arrival::dropNamingThisMachine}) {
        for (const namedFile& f : namedFiles) {
            SCOPED_TRACE(row(std::string(arrivalName(way)) + ", " + f.shown));
            ASSERT_NO_FATAL_FAILURE(closeStation());
            const std::vector<std::string> before = grecentStationList().entries();
            user.boxes.clear();
            ASSERT_NO_FATAL_FAILURE(arrive(way, f));
            EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();
            expectOpened(f);
            expectRecentList(f, before);
        }
    }
}

// A drop that cannot be opened is refused before anything closes: no close question, the
// reason said (the file's name as its bytes), the station shown still running. A file of
// another computer is refused even where this computer has a file at its path.
TEST_P(stationNames, ARefusedDropAsksNothingAndLeavesTheStationRunning) {
    const namedFile& running = namedFiles[3];
    const std::string aFolder = folder() + "/folder.stn";
    std::filesystem::create_directories(aFolder);
    for (const namedFile& f : namedFiles) {
        const std::string missing = folder() + "/gone " + f.name;
        const struct {
            const char* what;
            QByteArray url;
            std::string said;
        } drops[] = {
            {"on another computer", namesFileUrl(at(f), "otherhost"),
             "The station file " + at(f) + " is on the computer otherhost. ORVANT opens only the station files of this computer."},
            {"missing", namesFileUrl(missing), "Could not find the file " + missing + "."},
            {"a folder", namesFileUrl(aFolder), "The file " + aFolder + " cannot be opened: it is a folder. ORVANT opens only files that hold their own bytes, such as station files."},
        };
        for (const auto& d : drops) {
            SCOPED_TRACE(row(std::string(d.what) + ", " + f.shown));
            if (!app->stationIsOpen() || app->stationPath().view() != at(running)) {
                ASSERT_NO_FATAL_FAILURE(closeStation());
                gfileName file;
                file.path.assign(at(running).c_str());
                ASSERT_EQ(app->openStation(file), gopenOk);
            }
            user.boxes.clear();
            ASSERT_NO_FATAL_FAILURE(drop(d.url));
            ASSERT_TRUE(apptest::spinUntil([&] { return !user.boxes.empty(); }));
            EXPECT_EQ(user.boxes, std::vector<std::string>{d.said});
            EXPECT_TRUE(app->stationIsOpen());
            EXPECT_EQ(app->stationPath().view(), at(running));
            EXPECT_NE(gobjectKind::screen().table.find(gstr(running.screen)), nullptr);
        }
    }
}

// The names the program itself gives a file (the close question's, the speed trace's) are
// the file's bytes: a name of an older system's bytes is never its UTF-8 twin.
TEST_P(stationNames, TheCloseQuestionAndTheSpeedTraceNameTheFileByItsBytes) {
    for (const namedFile& f : namedFiles) {
        SCOPED_TRACE(row(f.shown));
        gfileName file;
        file.path.assign(at(f).c_str());
        ASSERT_EQ(app->openStation(file), gopenOk);
        user.boxes.clear();
        ASSERT_NO_FATAL_FAILURE(closeStation());
        ASSERT_EQ(user.boxes.size(), 1u);
        EXPECT_NE(user.boxes[0].find(" " + f.name), std::string::npos) << user.boxes[0];

        const std::string trace = at(f) + ".trace";
        ::setenv(gspeedTrace::fileVariable, trace.c_str(), 1);
        gspeedTrace::fromEnvironment(*app).reset();
        ::unsetenv(gspeedTrace::fileVariable);
        std::error_code none;
        EXPECT_TRUE(std::filesystem::exists(trace, none));
        for (const namedFile& other : namedFiles) {
            if (&other != &f) {
                EXPECT_FALSE(std::filesystem::exists(at(other) + ".trace", none)) << other.shown;
            }
        }
        std::filesystem::remove(trace, none);
    }
}

// F1 finds the help file in the folder the settings name, by the folder's bytes, and hands
// the opener those bytes; without the file there, the box names that folder's file, even with
// the file in a folder that reads alike beside it.
TEST_P(stationNames, TheHelpFolderIsFoundByItsBytes) {
    const auto helpFolder = [&](const namedFile& f) { return folder() + "/help " + f.name; };
    for (const namedFile& f : namedFiles) {
        for (const bool installed : {true, false}) {
            SCOPED_TRACE(row(std::string(f.shown) + (installed ? ", installed" : ", only in the others")));
            for (const namedFile& each : namedFiles) {
                std::filesystem::create_directories(helpFolder(each));
                const std::string file = helpFolder(each) + "/halvrun.html";
                if (installed || &each != &f) std::ofstream(file) << "<html></html>";
                else std::filesystem::remove(file);
            }
            const std::string named = helpFolder(f);
            platform::RegistryStore::instance().setValue(platform::RegistryRoot::localMachine,
                                                         "SOFTWARE\\Orvant Communications Inc.", "Help File Path",
                                                         platform::RegistryType::string, named.c_str(), named.size() + 1);
            user.boxes.clear();
            const apptest::fakeOpener opener(home, 0);
            apptest::openHelpPatiently(greadHelpFolder());
            if (installed) {
                EXPECT_EQ(opener.opened(), named + "/halvrun.html");
                EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();
            } else {
                ASSERT_TRUE(platform::eventually([&] {
                    QCoreApplication::processEvents();
                    return !user.boxes.empty();
                }));
                ASSERT_EQ(user.boxes.size(), 1u);
                EXPECT_EQ(user.boxes[0].rfind("No help file is installed at " + named + "/halvrun.html.", 0), 0u)
                    << user.boxes[0];
            }
        }
    }
}

// Set in the child that the next test starts: the folder it runs from.
constexpr char ownFolderVariable[] = "ORVANT_TEST_OWN_FOLDER";

// With no help folder named, F1 looks beside the program, by the bytes of the program's own
// folder, an older system's ISO 8859-1 byte in it too. The test runs itself from such a
// folder (a link to its own file there) as a child, which opens the help file.
TEST_P(stationNames, TheProgramsOwnFolderIsFoundByItsBytes) {
    if (const char* own = std::getenv(ownFolderVariable)) {
        // The child, started from the folder.
        EXPECT_EQ(platform::programFolder(), own);
        const apptest::fakeOpener opener(home, 0);
        apptest::openHelpPatiently(gstr());
        EXPECT_EQ(opener.opened(), std::string(own) + "/halvrun.html");
        EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();
        return;
    }
    const std::string own = files.at("\xc5sa program");
    std::filesystem::create_directories(own);
    std::ofstream(own + "/halvrun.html") << "<html></html>";
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string copy = own + "/" + self.filename().string();
    std::error_code notLinked;
    std::filesystem::create_hard_link(self, copy, notLinked);
    if (notLinked) std::filesystem::copy_file(self, copy);
    const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
    const std::string command = std::string(ownFolderVariable) + "='" + own + "' '" + copy + "' --gtest_filter='" +
                                test.test_suite_name() + "." + test.name() + "' >'" + files.at("child.txt") + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream said(files.at("child.txt"));
    const std::string output((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// The Image Library's list: whichever entry is chosen becomes the library as its bytes, and
// OK stores the list back with every entry's bytes as they were (the chosen one first).
TEST_P(stationNames, TheImageLibrarysListKeepsItsBytes) {
    std::vector<std::string> paths;
    for (const namedFile& f : namedFiles) paths.push_back(folder() + "/" + f.name.substr(0, f.name.size() - 3) + "uil");
    const gregistryKey key(CImageLibraryDialog::listSection, gregistryKey::currentUser);
    const auto storedList = [&] {
        std::vector<std::string> out;
        const int n = key.readInt(CImageLibraryDialog::countValue, 0);
        for (int i = 0; i < n; ++i) out.emplace_back(key.readString(gregistryKey::listEntryName(i).c_str(), "?").view());
        return out;
    };
    for (size_t chosen = 0; chosen <= paths.size(); ++chosen) {
        // The last round chooses nothing: the dialog shows the current library, and OK keeps it.
        SCOPED_TRACE(row("entry " + std::to_string(chosen)));
        key.writeInt(CImageLibraryDialog::countValue, int(paths.size()));
        for (size_t i = 0; i < paths.size(); ++i) key.writeString(gregistryKey::listEntryName(int(i)).c_str(), paths[i].c_str());
        // The UTF-8 twin of the entry of the byte C5, which reads alike in a UTF-8 locale.
        const std::string current = chosen < paths.size() ? std::string() : paths[2];
        if (current.empty()) {
            gimageLibrary::clearFileName();
        } else {
            gfileName file;
            file.path.assign(current.c_str());
            gimageLibrary::setFileName(file);
        }
        CImageLibraryDialog dialog;
        if (chosen < paths.size()) {
            dialog.libraries->setCurrentIndex(int(chosen));
            emit dialog.libraries->activated(int(chosen));
        }
        const std::string named = chosen < paths.size() ? paths[chosen] : current;
        dialog.accept();
        gfileName library;
        ASSERT_EQ(gimageLibrary::getFileName(library), 1);
        EXPECT_EQ(library.path.view(), named);
        std::vector<std::string> expected = paths;
        std::erase(expected, named);
        expected.insert(expected.begin(), named);
        EXPECT_EQ(storedList(), expected);
    }
    gimageLibrary::clearFileName();
}

INSTANTIATE_TEST_SUITE_P(Locales, stationNames, ::testing::Values(namesLocale::utf8, namesLocale::latin1),
                         [](const ::testing::TestParamInfo<namesLocale>& info) {
                             return info.param == namesLocale::utf8 ? "Utf8" : "Iso8859_1";
                         });

}  // namespace
