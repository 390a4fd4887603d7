// A print server of a test's own: the printing system's scheduler (cupsd) started by the test
// on a socket in a folder of its own, in a network namespace of its own where the system
// gives one, with one queue that keeps every document it is sent. The printing library finds
// its server once per thread, so the whole test program is pointed at the socket before any
// thread asks (declare one testPrintServerPlace at namespace scope); the tests that start no
// server then find none, and never the machine's. Tests only.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "platform/testwait.h"

namespace testprint {

// Where the scheduler of this test program listens: one folder per process.
inline std::string serverFolder() { return "/tmp/orvant-printserver-" + std::to_string(::getpid()); }
inline std::string serverSocket() { return serverFolder() + "/cups.sock"; }

// Points the printing library at the socket, at the program's start.
struct testPrintServerPlace {
    testPrintServerPlace() { ::setenv("CUPS_SERVER", serverSocket().c_str(), 1); }
};

class testPrintServer {
public:
    static constexpr const char* queue = "orvant-test";
    // A scheduler that has not answered by then will not.
    static constexpr std::chrono::seconds startPatience{60};

    testPrintServer() { start(); }
    ~testPrintServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGCONT);
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(serverFolder(), ignored);
    }
    testPrintServer(const testPrintServer&) = delete;
    testPrintServer& operator=(const testPrintServer&) = delete;

    // Empty when the server runs with its queue; else why not (the test is then skipped).
    const std::string& whyNot() const { return m_whyNot; }
    // As a server that stopped answering, and back.
    void stop() const { ::kill(m_pid, SIGSTOP); }
    void resume() const { ::kill(m_pid, SIGCONT); }
    // The documents the queue was sent, their bytes, oldest first.
    std::vector<std::string> documents() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(serverFolder() + "/spool", ignored))
            if (entry.path().filename().string().rfind('d', 0) == 0) names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> documents;
        for (const std::string& name : names) {
            std::ifstream in(name, std::ios::binary);
            documents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return documents;
    }

private:
    static std::string found(const char* name) {
        for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
            const std::string path = std::string(folder) + name;
            if (::access(path.c_str(), X_OK) == 0) return path;
        }
        return {};
    }

    void start() {
        const std::string cupsd = found("cupsd");
        const std::string lpadmin = found("lpadmin");
        if (cupsd.empty() || lpadmin.empty()) {
            m_whyNot = "no print server here (cupsd, lpadmin: scripts/setup installs them)";
            return;
        }
        const std::string root = serverFolder();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        for (const char* sub : {"", "/conf", "/spool", "/cache", "/state", "/tmp", "/log"}) {
            std::filesystem::create_directories(root + sub, ignored);
            // Its filters run as another user where it starts as root.
            ::chmod((root + sub).c_str(), 0777);
        }
        std::ofstream(root + "/conf/cupsd.conf")
            << "Listen " << serverSocket() << "\nLogLevel warn\nWebInterface No\nBrowsing No\n"
            << "PreserveJobFiles Yes\nPreserveJobHistory Yes\n"
            << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
            << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
        std::ofstream(root + "/conf/cups-files.conf")
            << "ServerRoot " << root << "/conf\nRequestRoot " << root << "/spool\nCacheDir " << root
            << "/cache\nStateDir " << root << "/state\nTempDir " << root << "/tmp\nErrorLog " << root
            << "/log/error_log\nAccessLog " << root << "/log/access_log\nPageLog " << root
            << "/log/page_log\nFileDevice Yes\n";
        // A network of its own where the system gives one (as root: its user stays root).
        const std::string unshare = ::geteuid() == 0 ? found("unshare") : std::string();
        m_pid = ::fork();
        if (m_pid == 0) {
            const std::string conf = root + "/conf/cupsd.conf";
            const std::string files = root + "/conf/cups-files.conf";
            if (!unshare.empty())
                ::execl(unshare.c_str(), unshare.c_str(), "-n", cupsd.c_str(), "-f", "-c", conf.c_str(), "-s",
                        files.c_str(), static_cast<char*>(nullptr));
            ::execl(cupsd.c_str(), cupsd.c_str(), "-f", "-c", conf.c_str(), "-s", files.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (m_pid < 0) {
            m_whyNot = "no process for the print server";
            return;
        }
        const std::string add = "CUPS_SERVER=" + serverSocket() + " " + lpadmin + " -p " + queue +
                                " -E -v file:///dev/null -m raw >/dev/null 2>&1 && CUPS_SERVER=" + serverSocket() +
                                " " + lpadmin + " -d " + queue + " >/dev/null 2>&1";
        const auto until = std::chrono::steady_clock::now() + startPatience;
        while (std::system(add.c_str()) != 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_whyNot = "the print server did not start (see " + root + "/log/error_log)";
                return;
            }
            if (std::chrono::steady_clock::now() > until) {
                m_whyNot = "the print server took no queue within its patience";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    pid_t m_pid = -1;
    std::string m_whyNot;
};

// Whether the window's thread goes on while the server is stopped: a timer of that thread
// ticks, and a watch of its own waits for the ticks. Where they do not come within the
// patience, the watch lets the server go on, so that the call holding the window's thread
// returns and the test fails by name instead of hanging. Made and asked in the window's thread.
class windowThreadWatch {
public:
    // Enough ticks that a thread that only ran between two calls to the server is not taken
    // for one that goes on.
    static constexpr int ticksWanted = 20;
    static constexpr std::chrono::milliseconds tick{5};

    explicit windowThreadWatch(const testPrintServer& server) : m_server(server) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_ticks; });
        m_timer.start(tick);
    }
    ~windowThreadWatch() { finish(); }
    windowThreadWatch(const windowThreadWatch&) = delete;
    windowThreadWatch& operator=(const windowThreadWatch&) = delete;

    // The server was just stopped: the watch starts.
    void stopped() {
        finish();
        m_held = false;
        m_done = false;
        m_thread = std::thread([this, start = m_ticks.load()] {
            if (!platform::eventually([&] { return m_ticks.load() >= start + ticksWanted; })) {
                m_held = true;
                m_server.resume();
            }
            m_done = true;
        });
    }
    // Serves the window's thread until the watch has ended: whether that thread was held.
    bool held() {
        finish();
        return m_held;
    }

private:
    void finish() {
        if (!m_thread.joinable()) return;
        while (!m_done) QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(tick.count()));
        m_thread.join();
    }

    const testPrintServer& m_server;
    QTimer m_timer;
    std::atomic<int> m_ticks{0};
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_done{true};
    std::thread m_thread;
};

}  // namespace testprint
