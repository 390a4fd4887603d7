// The example commands of the help boxes (F1's, the Sounds message's) work as a user pastes
// them into a shell, whatever the data folder's name holds, and name the registry tool as
// the user can run it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QCoreApplication>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/controls/fakeopener.h"
#include "app/controls/ghelpfile.h"
#include "app/controls/guitext.h"
#include "app/dialogs/dialogtestsupport.h"
#include "app/geventsounds.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gservices.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"

namespace {

namespace fs = std::filesystem;

// The lines of a box's text that are to be typed (they start with a space), as a user
// copies them from the box: one after the other, each as shown.
std::string linesToType(const std::string& text) {
    std::string typed;
    for (const QString& line : gui::withFileNames(gstr(text.c_str())).split(u'\n')) {
        if (!line.startsWith(u' ') || line.trimmed().isEmpty()) continue;
        typed += gui::toFileName(line.trimmed()).c_str();
        typed += '\n';
    }
    return typed;
}

// Runs the text through /bin/sh, the registry tool's folder first on its PATH (as for a user
// with the tool installed); its exit status.
int runInAShell(const std::string& script) {
    const std::string tools = fs::path(ORVANT_REGISTRY_TOOL).parent_path().string();
    const char* path = std::getenv("PATH");
    const std::string was = path != nullptr ? path : "";
    ::setenv("PATH", (tools + ":" + was).c_str(), 1);
    const pid_t shell = fork();
    if (shell == 0) {
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::setenv("PATH", was.c_str(), 1);
    int status = 0;
    while (waitpid(shell, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Data folders named as users name them: with a blank alone (which a shell splits as
// surely as it reads a quote), and with what else a shell reads: quotes, a dollar, a back
// quote, a backslash, blanks, an ampersand, a semicolon, a star.
constexpr const char* dataFolders[] = {"Orvant Data", "orvant it's \"odd\" $HOME `id` \\ & ; *"};

// F1's example command, pasted into a shell, writes the help folder into the settings this
// program reads: those of its data folder, whatever that folder's name holds.
TEST(RegistryCommands, FsCommandWorksAsPastedIntoAShellWhateverTheDataFolderIsNamed) {
    for (const char* folder : dataFolders) {
        SCOPED_TRACE(folder);
        platform::TestHome home{folder};
        recordingGui recorder;
        gservicesScope<gfoundationServices> recording{{.gui = &recorder}};
        apptest::openHelpPatiently(gstr(home.at("nowhere/").c_str()));
        ASSERT_TRUE(platform::eventually([&] {
            QCoreApplication::processEvents();
            return !recorder.boxes.empty();
        }));
        ASSERT_EQ(recorder.boxes.size(), 1u);
        const std::string typed = linesToType(recorder.boxes[0]);
        ASSERT_NE(typed.find("ORVANT_HOME="), std::string::npos) << typed;
        ASSERT_TRUE(greadHelpFolder().isNull());
        // From another folder, with another data folder in the shell's environment.
        ::setenv("ORVANT_HOME", "/nowhere/else", 1);
        const int status = runInAShell("cd / && " + typed);
        ::setenv("ORVANT_HOME", home.at("").c_str(), 1);
        ASSERT_EQ(status, 0) << typed;
        platform::RegistryStore::resetInstance();
        EXPECT_EQ(greadHelpFolder().view(), "/usr/share/doc/halvrun/") << typed;
    }
}

// The Sounds message's command, pasted into a shell, chooses the alarm's sound in the
// settings this program reads (its data folder's), and the program then plays that file.
// The program reads the key of its own name, whatever its bytes, and the message names
// that key.
TEST(RegistryCommands, TheSoundsCommandWorksAsPastedIntoAShellAndChoosesTheSoundThatPlays) {
    const std::pair<const char*, const char*> runs[] = {
        {dataFolders[0], "halvrun"}, {dataFolders[1], "h\xe4lvrun"}, {dataFolders[0], "orvant-station"}};
    for (const auto& [folder, name] : runs) {
        SCOPED_TRACE(std::string(folder) + ", " + name);
        platform::TestHome home{folder};
        registerSoundEvents(name);
        const std::string typed = linesToType(gsoundsMessage(name).marked().c_str());
        ASSERT_NE(typed.find("ORVANT_HOME="), std::string::npos) << typed;
        ::setenv("ORVANT_HOME", "/nowhere/else", 1);
        const int status = runInAShell("cd / && " + typed);
        ::setenv("ORVANT_HOME", home.at("").c_str(), 1);
        ASSERT_EQ(status, 0) << typed;
        platform::RegistryStore::resetInstance();
        geventSounds sounds(name, [] { return true; });
        sounds.play(gsoundEvent::alarm, false);
        EXPECT_TRUE(platform::eventually([&] {
            QCoreApplication::processEvents();
            return sounds.decidedPlays() > 0;
        }));
        EXPECT_EQ(sounds.lastFile(), "/path/to/alarm.wav");
    }
}

// The tool is named as a shell runs it: its plain name when the shell finds that very tool,
// else its whole path, beside the program (installed) or in the build folder the program
// runs from (quoted when need be); the plain name when there is none.
TEST(RegistryCommands, TheToolIsNamedAsTheShellRunsIt) {
    platform::TempFolder folder{"orvant-tool it's"};
    const fs::path root = fs::weakly_canonical(folder.path());
    const fs::path buildFolder = root / "build";
    for (const fs::path& tool : {root / "bin" / "orvant-registry", buildFolder / "tools" / "registry" / "orvant-registry"}) {
        fs::create_directories(tool.parent_path());
        std::ofstream(tool) << "#!/bin/sh\n";
        fs::permissions(tool, fs::perms::owner_all);
    }
    fs::create_directories(root / "build" / "app" / "halvrun");
    fs::create_directories(root / "elsewhere");
    // A path as a shell takes it in single quotes.
    const auto quoted = [](const fs::path& path) {
        std::string word = "'";
        for (const char c : path.string()) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return word + "'";
    };
    // Another registry tool, of another build or another installation, that a shell finds
    // first by its plain name.
    const fs::path another = root / "another" / "bin";
    fs::create_directories(another);
    std::ofstream(another / "orvant-registry") << "#!/bin/sh\nexit 1\n";
    fs::permissions(another / "orvant-registry", fs::perms::owner_all);
    const struct {
        fs::path programFolder;
        fs::path onPath;  // a folder first on the PATH, or none
        std::string named;
    } rows[] = {
        {root / "bin", root / "bin", "orvant-registry"},
        {root / "bin", {}, quoted(root / "bin" / "orvant-registry")},
        {root / "bin", another, quoted(root / "bin" / "orvant-registry")},
        {root / "build" / "app" / "halvrun", {}, quoted(root / "build" / "tools" / "registry" / "orvant-registry")},
        {root / "build" / "app" / "halvrun", root / "build" / "tools" / "registry", "orvant-registry"},
        {root / "build" / "app" / "halvrun", another, quoted(root / "build" / "tools" / "registry" / "orvant-registry")},
        {root / "elsewhere", {}, "orvant-registry"},
    };
    const char* path = std::getenv("PATH");
    const std::string was = path != nullptr ? path : "";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.programFolder.string() + ", PATH from " + r.onPath.string());
        ::setenv("PATH", (r.onPath.empty() ? was : r.onPath.string() + ":" + was).c_str(), 1);
        EXPECT_EQ(gregistryTool(r.programFolder.string()), r.named);
    }
    // The build folder's layout as the build makes it: halvrun's folder leads to the tool,
    // named by its whole path while a shell would find another one first.
    ::setenv("PATH", (another.string() + ":" + was).c_str(), 1);
    const std::string named = gregistryTool(fs::path(ORVANT_HALVRUN).parent_path().string());
    ::setenv("PATH", was.c_str(), 1);
    EXPECT_EQ(fs::path(named), fs::weakly_canonical(ORVANT_REGISTRY_TOOL)) << named;
}

}  // namespace
