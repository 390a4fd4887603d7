// Whether a thread of this process waits in a given system call, as the system tells it
// (/proc/self/task/*/syscall): a test waits for a thread to be inside the call it is about
// to end; and whether a thread of a name still lives. Tests only.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

namespace platform {

// True when a thread named name (as the system keeps it) is in the system call number now.
inline bool threadWaitsInCall(const std::string& name, long number) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool found = false;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name) continue;
        long call = -1;
        // "running" when the thread is on a processor, else the call's number first.
        if (std::ifstream(task + "/syscall") >> call && call == number) found = true;
        if (found) break;
    }
    ::closedir(tasks);
    return found;
}

// True while a thread named name (as the system keeps it) lives in this process.
inline bool threadNamed(const std::string& name) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool found = false;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::string comm;
        std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), comm);
        if (comm == name) {
            found = true;
            break;
        }
    }
    ::closedir(tasks);
    return found;
}

}  // namespace platform
