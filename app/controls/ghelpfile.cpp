#include "app/controls/ghelpfile.h"

#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "app/controls/guitext.h"
#include "app/controls/gwatchedstart.h"
#include "foundation/guiservices.h"
#include "platform/awaycall.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "resources/stringids.h"

namespace {

// The company key holds the help path. The store compares key names without case, so the
// key is spelled here as everywhere else the program and its README name it.
const char helpKey[] = "SOFTWARE\\Orvant Communications Inc.";
const char helpValue[] = "Help File Path";
constexpr size_t longestFolder = 260;

// The registry tool as installed, beside the program; and where a build folder keeps it,
// seen from the program's own folder there (app/halvrun/ beside tools/registry/).
constexpr char registryToolName[] = "orvant-registry";
constexpr char registryToolInBuild[] = "../../tools/registry/orvant-registry";
// Where an example command goes on in its next line: a shell's continuation.
constexpr char continuedLine[] = " \\\n  ";

constexpr unsigned char firstNonAscii = 0x80;

// A word the shell takes as it stands, whatever it holds: as it is when it holds only
// letters, digits and signs no shell reads, else in single quotes, each quote in it closed,
// escaped and opened again.
std::string shellWord(const std::string& word) {
    const auto plain = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._-+,:@%").find(static_cast<char>(c)) != std::string_view::npos;
    };
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return word;
    // Bytes that are no UTF-8 text cannot be copied from a box and pasted: printf makes them
    // from their octal numbers.
    const QByteArray bytes(word.data(), static_cast<qsizetype>(word.size()));
    if (QString::fromUtf8(bytes).toUtf8() != bytes) {
        std::string format;
        for (const char c : word) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= firstNonAscii) {
                char octal[sizeof "\\377"];
                std::snprintf(octal, sizeof octal, "\\%03o", byte);
                format += octal;
            } else if (c == '\\' || c == '%') {
                format += c == '%' ? "%%" : "\\\\";
            } else if (c == '\'') {
                format += "'\\''";
            } else {
                format += c;
            }
        }
        return "\"$(printf '" + format + "')\"";
    }
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

}  // namespace

gstr greadHelpFolder() {
    platform::RegistryStore& store = platform::RegistryStore::instance();
    auto value = store.getValue(platform::RegistryRoot::localMachine, helpKey, helpValue);
    if (!value) return gstr();
    std::string folder;
    if (value->type == platform::RegistryType::string) {
        folder.assign(reinterpret_cast<const char*>(value->data.data()), value->data.size());
        if (const size_t nul = folder.find('\0'); nul != std::string::npos) folder.resize(nul);
        if (folder.size() > longestFolder) folder.resize(longestFolder);
    }
    folder += '/';
    return gstr(folder.c_str());
}

namespace {

// The help file in the folder as named, before the system resolves any "." or ".." in it:
// no file system is asked.
std::string namedHelpFile(const gstr& folder) {
    // With no folder named, the help file is looked for beside the program, never in
    // whatever folder the program was started from. The folder is a file name as the file
    // system spells it, as the registry tool stores what the shell gives it: its bytes are
    // the path, whatever the locale reads them as.
    std::string path = folder.isNull() ? platform::programFolder() : std::string(folder.view());
    if (path.empty() || path.back() != '/') path += '/';
    path += gui::tableText(stringHelpFileName).view();
    return path;
}

gstr systemBytes(const std::string& bytes) { return gstr(bytes.data(), static_cast<int32_t>(bytes.size())); }

// What one F1 found, away from the window's thread: the file's whole path, whether it is
// there, and then the opener's end report (its start having been tried), or the registry
// tool's command that names another folder. An end report nobody watches is closed with it.
struct helpFound {
    std::string path;
    bool installed = false;
    int openerEnd = -1;
    std::string registryCommand;

    helpFound() = default;
    helpFound(const helpFound&) = delete;
    helpFound& operator=(const helpFound&) = delete;
    ~helpFound() {
        if (openerEnd >= 0) ::close(openerEnd);
    }
};

// F1's opening of the help file: the look at it, then the opener it started, until the
// opener has ended and what it ended with has been told; or until the box that says why it
// was not opened has been answered. A child of the application, one at a time: F1 meanwhile
// for the same file joins it (one look, one opener, one box for one failure); F1 for another
// file replaces it, so that a look left past its bound never opens a file that the user no
// longer asks for.
class helpOpening : public QObject {
public:
    helpOpening(QObject* application, std::string named) : QObject(application), named(std::move(named)) {}

    // The opening under way, if any.
    static helpOpening* underWay() {
        const QObject* application = QCoreApplication::instance();
        if (application == nullptr) return nullptr;
        for (QObject* child : application->children())
            if (auto* opening = dynamic_cast<helpOpening*>(child)) return opening;
        return nullptr;
    }

    // Ends the opening: what it still waits for tells nobody (the look's thread starts no
    // opener once it finds it no longer wanted).
    void drop() {
        wanted->store(false);
        setParent(nullptr);
        deleteLater();
    }

    // The help file as named, before the look resolves it.
    const std::string named;
    // Cleared once the opening has gone: the look's thread reads it before the opener's start.
    const std::shared_ptr<std::atomic<bool>> wanted = std::make_shared<std::atomic<bool>>(true);
    gawayAsker asker;
};

// The window's thread: says what the look found, or watches the opener it started, which the
// opening waits for.
void tellHelpFound(helpOpening& opening, helpFound& found) {
    const gstr path = systemBytes(found.path);
    if (found.installed && found.openerEnd >= 0) {
        const int end = std::exchange(found.openerEnd, -1);
        gwatchStarted(end, &opening, [&opening, named = found.path](int status) {
            // Gone once the box has been answered: F1 meanwhile adds no second one.
            if (status > 0)
                guiMessageBox(ghelpOpenerFailedText(systemBytes(named), status), gmbOk | gmbIconInformation);
            opening.drop();
        });
        return;
    }
    // The file, the opener and the registry tool's command are the system's names.
    gnamedText text = gnamedText::format(found.installed ? stringHelpFileNotOpened : stringHelpFileNotInstalled,
                                         {gsystemName(path), gsystemName(gstr(gdesktopOpener))});
    // Where the file is looked for helps only when there is none: a file that is there
    // waits for the opener, wherever it is.
    if (!found.installed)
        text.append(gnamedText::format(stringHelpFileWhere, {gstr(helpValue), gstr(helpKey),
                                                             gsystemName(systemBytes(found.registryCommand))}));
    guiMessageBox(text, gmbOk | gmbIconInformation);
    opening.drop();
}

}  // namespace

gstr ghelpFilePath(const gstr& folder) {
    const std::string path = platform::absolutePath(namedHelpFile(folder));
    return systemBytes(path);
}

void gopenHelpFile(const gstr& folder, const std::shared_ptr<const gboxFileSystem>& files,
                   std::chrono::milliseconds limit) {
    const std::string named = namedHelpFile(folder);
    if (helpOpening* const earlier = helpOpening::underWay()) {
        if (earlier->named == named) return;
        earlier->drop();
    }
    auto* opening = new helpOpening(QCoreApplication::instance(), named);
    auto answer = std::make_shared<gawaitedAnswer>();
    // Everything that may wait on the help folder's file system, or on the opener's program
    // file, runs on the question's own thread: the path's resolving, the look, the opener's
    // start, the registry tool's look for the command.
    const bool noFolder = folder.isNull();
    const std::string folderBytes(folder.view());
    const bool asked = opening->asker.ask(
        platform::folderOf(named), [files, noFolder, folderBytes, opening, answer,
                                    wanted = opening->wanted](const gawayAsker::poster& post) {
            auto found = std::make_shared<helpFound>();
            found->path = std::string(ghelpFilePath(noFolder ? gstr() : systemBytes(folderBytes)).view());
            const gpathLook seen = files->look(found->path);
            found->installed = seen.what == gpathLook::kind::file || seen.what == gpathLook::kind::folder;
            if (!wanted->load()) return;
            if (found->installed) found->openerEnd = platform::startWatchedProcess({gdesktopOpener, found->path});
            else found->registryCommand = std::string(gregistryCommand().view());
            answer->answered();
            // Delivered only while the opening (its asker's owner) lives.
            post([found, opening] { tellHelpFound(*opening, *found); });
        });
    if (!asked) {
        delete opening;
        guiMessageBox(gnamedText::format(stringFileWorkTooManyWaiting, {gsystemName(systemBytes(named))}),
                      gmbOk | gmbIconExclamation);
        return;
    }
    // A look that has not answered within the bound is said; the box holds nothing: the file
    // opens once it answers, box or no box.
    answer->bound(opening, limit, [named] {
        gstr tail;
        tail.loadString(stringHelpFileOpensIfAnswers);
        guiMessageBox(gnamedText::format(stringFileWorkNotAnswering, {gsystemName(systemBytes(named)), tail}),
                      gmbOk | gmbIconExclamation);
    });
}

bool ghelpOpeningUnderWay() { return helpOpening::underWay() != nullptr; }

gnamedText ghelpOpenerFailedText(const gstr& path, int status) {
    gstr number;
    number.appendInt(status);
    return gnamedText::format(stringHelpFileOpenerFailed, {number, gsystemName(path), gsystemName(gstr(gdesktopOpener)),
                                                           gopenerStatusMeaning(status)});
}

std::string gregistryTool(const std::string& programFolder) {
    namespace fs = std::filesystem;
    const std::string onPath = platform::findProgram(registryToolName);
    for (const char* place : {registryToolName, registryToolInBuild}) {
        const fs::path tool = fs::path(programFolder) / place;
        std::error_code failed;
        if (!fs::is_regular_file(tool, failed)) continue;
        if (!onPath.empty() && fs::equivalent(tool, onPath, failed)) return registryToolName;
        return shellWord(fs::weakly_canonical(fs::absolute(tool), failed).string());
    }
    return registryToolName;
}

namespace {

// The registry tool's example command for the tool as named; asks no file system.
gstr registryCommandOf(const std::string& tool) {
    std::string command;
    if (const char* home = std::getenv("ORVANT_HOME"); home != nullptr && *home != '\0')
        command = "ORVANT_HOME=" + shellWord(home) + continuedLine;
    command += tool;
    command += tool == registryToolName ? " " : continuedLine;
    return gstr(command.c_str());
}

}  // namespace

gstr gregistryCommand() { return registryCommandOf(gregistryTool(platform::programFolder())); }

gregistryCommandLook::gregistryCommandLook(std::function<std::string()> look) : m_look(std::move(look)) {
    if (!m_look) m_look = [] { return gregistryTool(platform::programFolder()); };
}

gstr gregistryCommandLook::command(std::chrono::milliseconds limit) {
    if (!m_away) {
        // A look that could not start is tried again at the next message.
        m_found = std::make_shared<found>();
        m_away = platform::AwayCall::start("registry look", [into = m_found, look = m_look] {
            std::string tool = look();
            std::lock_guard<std::mutex> hold(into->mutex);
            into->tool = std::move(tool);
            into->done = true;
        });
    }
    if (m_away) m_away->waitFor(limit);
    std::lock_guard<std::mutex> hold(m_found->mutex);
    return registryCommandOf(m_found->done ? m_found->tool : std::string(registryToolName));
}

gregistryCommandLook& gregistryCommandLook::program() {
    // Made on its first use and never freed: a look left in a file system that does not
    // answer holds only its own shared state.
    static gregistryCommandLook* const look = new gregistryCommandLook();
    return *look;
}

gnamedText gsoundsMessage(const std::string& applicationName, gregistryCommandLook& look,
                          std::chrono::milliseconds limit) {
    const gstr name(applicationName.data(), static_cast<int32_t>(applicationName.size()));
    const std::string key = "AppEvents\\Schemes\\Apps\\" + applicationName + "\\ORVANT_Alarm\\.current";
    const std::string keyWord = shellWord(key);
    return gnamedText::format(stringSoundsPanelMissing,
                              {gsystemName(look.command(limit)), gsystemName(name),
                               gsystemName(gstr(keyWord.data(), static_cast<int32_t>(keyWord.size())))});
}
