// Test support of the dialogs' tests: a user interface that records the message boxes it
// is asked for (answering as told, else OK) and answers file questions from a script. Tests only.
#pragma once

#include <QListWidget>
#include <QStringList>
#include <string>
#include <vector>

#include "foundation/gfile.h"
#include "foundation/gmutex.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gstringtable.h"
#include "foundation/guiservices.h"
#include "net/gremoteclient.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"

class recordingGui : public gguiServices {
public:
    int messageBox(const gstr& text, uint32_t) override {
        boxes.emplace_back(text.c_str());
        if (replies.empty()) return gidOk;
        const int reply = replies.front();
        replies.erase(replies.begin());
        return reply;
    }
    void postMessageBox(const gstr& text, uint32_t) override { boxes.emplace_back(text.c_str()); }
    int askFileName(int mode, int kind, const gstr& title, gfileName& file) override {
        asked.push_back({mode, kind, std::string(title.c_str()), std::string(file.path.view())});
        if (answer.empty()) return 0;
        file.path = gstr(answer.c_str());
        return 1;
    }

    // Whether the only box shown was the string table's text of that id; clears the record.
    bool showedOnly(uint32_t id) {
        const gstr* text = gfindString(id);
        const bool shown = text && boxes.size() == 1 && boxes[0] == text->c_str();
        boxes.clear();
        return shown;
    }

    struct question {
        int mode;
        int kind;
        std::string title;
        std::string start;  // the path the box was to start with
    };
    std::vector<std::string> boxes;
    std::vector<question> asked;
    std::string answer;  // the file chosen; empty: the user cancels
    std::vector<int> replies;  // the answers to the next message boxes, in order; then OK
};

// The texts of a list's lines, top down.
inline QStringList listTexts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Sets the signed-on level at this computer for one scope.
class localLevel {
public:
    explicit localLevel(int level) {
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        m_saved = gsecuritySession().current.level;
        gsecuritySession().current.level = level;
    }
    ~localLevel() {
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        gsecuritySession().current.level = m_saved;
    }

private:
    int m_saved = 0;
};

// Remote stations that a test adds never connect while this lives: nothing listens at their
// port. At its end every remote station is removed and the port restored.
class idleRemoteStations {
public:
    static constexpr uint16_t closedPort = 1;
    idleRemoteStations() : m_savedPort(gremoteClient::instance().port.load()) {
        gremoteClient::instance().port = closedPort;
    }
    ~idleRemoteStations() {
        for (const auto& station : gremoteClient::instance().stations())
            gremoteClient::instance().removeStation(station->stationName);
        gremoteClient::instance().port = m_savedPort;
    }
    idleRemoteStations(const idleRemoteStations&) = delete;
    idleRemoteStations& operator=(const idleRemoteStations&) = delete;

private:
    uint16_t m_savedPort;
};
