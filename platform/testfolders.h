// Folders for tests: a temporary folder removed with its contents, and a program data
// folder ($ORVANT_HOME) pointed at such a folder for the life of a test. Tests only.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/registry.h"

namespace platform {

#ifdef ORVANT_SOURCE_DIR
// The project's source folder, as the build names it. A path taken from a header's __FILE__
// is relative to the compiler's folder when the compiler is handed relative paths (ccache
// with a base folder does so), and a test runs in another folder.
inline std::filesystem::path sourceFolder() { return ORVANT_SOURCE_DIR; }
#endif

class TempFolder {
public:
    explicit TempFolder(const char* prefix = "orvant") {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
        m_path = pattern;
    }
    ~TempFolder() {
        // A test may have taken its own rights away from folders inside: give them back
        // so that everything can be removed.
        namespace fs = std::filesystem;
        std::error_code ignored;
        ::chmod(m_path.c_str(), 0700);
        for (fs::recursive_directory_iterator it(m_path, ignored), end; !ignored && it != end; it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
        }
        ignored.clear();
        fs::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string at(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Points $ORVANT_HOME (and with it the registry store) at a fresh temporary folder, and
// brings the old value back afterwards.
class TestHome {
public:
    explicit TestHome(const char* prefix = "orvant-home") : m_folder(prefix) {
        const char* old = std::getenv("ORVANT_HOME");
        m_hadHome = old != nullptr;
        if (old) m_savedHome = old;
        ::setenv("ORVANT_HOME", m_folder.path().c_str(), 1);
        RegistryStore::resetInstance();
    }
    ~TestHome() {
        RegistryStore::resetInstance();
        if (m_hadHome) ::setenv("ORVANT_HOME", m_savedHome.c_str(), 1);
        else ::unsetenv("ORVANT_HOME");
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::string& path() const { return m_folder.path(); }
    std::string at(const std::string& name) const { return m_folder.at(name); }

private:
    TempFolder m_folder;
    std::string m_savedHome;
    bool m_hadHome = false;
};

}  // namespace platform
