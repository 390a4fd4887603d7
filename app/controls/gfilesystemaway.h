// Questions to the file system that the window's thread must not wait for: a folder's
// listing, what a path leads to, whether a file can be written there. Each is asked on a
// thread of its own and answered in the window's thread; a question that a file system never
// answers holds its own thread only, which is left: it shares nothing that anyone frees, and
// the program's end does not wait for it beyond a bound.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What a name in a folder is, as far as the folder's listing tells: a link, or a name of a
// file system that does not say, is unknown until a look at it answers.
enum class gentryKind { file, folder, unknown };

struct gfolderEntry {
    std::string name;  // the system's bytes
    gentryKind kind = gentryKind::unknown;
};

struct gfolderListing {
    int error = 0;  // the system's error number when the folder could not be listed
    std::vector<gfolderEntry> entries;  // without "." and ".."
};

// What a path leads to, links followed.
struct gpathLook {
    enum class kind {
        missing,  // nothing has that name (or a part of the path is no folder)
        file,     // anything but a folder: a regular file, a pipe, a device...
        folder,
        failed,   // the system could not tell (no permission, an error of the device)
    };
    kind what = kind::missing;
    int error = 0;  // the system's error number when failed
};

// The file system as the file boxes ask it, always on a thread of their own. Tests put in
// one that holds its answers, as a mount that stopped answering does.
class gboxFileSystem {
public:
    virtual ~gboxFileSystem() = default;
    // The names in a folder and what the listing says of each, without looking at any
    // (a name that another file system is mounted on is listed without asking that one).
    virtual gfolderListing list(const std::string& folder) const = 0;
    virtual gpathLook look(const std::string& path) const = 0;
    // Whether a file can be written at the path (exists: whether something is there now):
    // it is opened for appending, without waiting (a pipe without a reader cannot be
    // written); a file made only to find that out is removed again.
    virtual bool canWrite(const std::string& path, bool exists) const = 0;
};

// The system's own file system.
std::shared_ptr<const gboxFileSystem> gsystemBoxFileSystem();

// Asks questions on threads of their own (platform::AwayCall) for one receiver, an object of
// the window's thread. An answer reaches the receiver only while this asker lives: what is still on its
// way when it goes (the box closed) is dropped, and a thread that is still asking finds
// nobody to tell.
// Looks, on the calling thread's behalf, at the names of a folder whose listing does not tell
// their kind (links...), one after another on a thread of their own, each waited for at most
// patience: a look past it (a link into a file system that stopped answering) keeps its
// thread, alone, and the names after it are looked at on another. A look still out at a path
// is not asked again when its folder is listed again: its answer goes to every listing that
// waits for it. At most gawayAsker::questionsPerFolder looks are left in one folder; its names
// past them are not looked at. answer(name, kind) runs on a look's thread, once per name
// looked at; wanted() is asked before each look, and false ends the looking.
void glookAtNames(const std::shared_ptr<const gboxFileSystem>& fs, const std::string& folder,
                  const std::vector<std::string>& names, std::chrono::milliseconds patience,
                  const std::function<bool()>& wanted, const std::function<void(const std::string&, gentryKind)>& answer);

class gawayAsker {
public:
    // Hands a delivery (run in the window's thread) to the receiver; false when nobody
    // receives any more, so the question need go no further.
    using delivery = std::function<void()>;
    using poster = std::function<bool(delivery)>;

    // Each question that never ends holds a thread, so their number is bounded, by the
    // folder each is about (the folder listed, or the folder of the path looked at): at most
    // questionsPerFolder wait at once about one folder, so that a folder whose file system
    // stopped answering refuses only its own questions once it holds that many, never a
    // name elsewhere; and at most questionLimit wait in the whole program, a bound on the
    // threads that only several dead folders together reach.
    static constexpr int questionsPerFolder = 16;
    static constexpr int questionLimit = 4 * questionsPerFolder;

    // The window's thread.
    gawayAsker();
    ~gawayAsker();
    gawayAsker(const gawayAsker&) = delete;
    gawayAsker& operator=(const gawayAsker&) = delete;

    // Runs question, which is about folder (absolute, the system's bytes), on a thread of its
    // own; what it posts runs in the window's thread while this asker lives. False when it
    // was not asked (too many wait, or no thread could be had).
    bool ask(const std::string& folder, std::function<void(const poster&)> question);

    // The questions whose threads still run, in the whole program.
    static int running();
    // Waits, at most the limit, until no question runs, nor any look left or other away call
    // of the program; whether none does.
    static bool waitUntilNoneRuns(std::chrono::milliseconds limit);

private:
    struct inbox;
    std::shared_ptr<inbox> m_inbox;
    // Receives the deliveries; its end takes those still queued with it.
    std::unique_ptr<QObject> m_receiver;
};
