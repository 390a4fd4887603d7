// What the screen tests share: registers and the work queue (from the register tests), the
// SCREEN kind, a window that records what reaches it, a shell that records what the
// screens ask of it, and screens built from station-file lines. Tests only.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/gfile.h"
#include "platform/testfolders.h"
#include "foundation/gfoundationservices.h"
#include "foundation/guiservices.h"
#include "registers/registertestsupport.h"
#include "station/gstationloader.h"
#include "screens/gblink.h"
#include "screens/gscreen.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"
#include "station/gbitmaphashtable.h"

namespace screentest {

class RecordingButton : public gcontrolButton {
public:
    explicit RecordingButton(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void setVisible(bool visible) override { m_log.push_back(m_name + (visible ? " shown" : " hidden")); }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

class RecordingWindow : public gscreenWindow {
public:
    void postDirtyRects(std::unique_ptr<gdirtyRectList> list) override {
        std::lock_guard<std::mutex> hold(lock);
        posts.push_back(std::move(list->rects));
    }
    void redrawArea(int32_t l, int32_t t, int32_t r, int32_t b) override { redraws.push_back({l, t, r, b}); }
    void redrawWhole() override { ++wholeRedraws; }
    void setVisible(bool) override {}
    void setRedraw(bool on) override { log.push_back(on ? "redraw on" : "redraw off"); }
    bool isScreenView() const override { return view; }
    void activate() override { ++activations; }
    std::unique_ptr<gcontrolButton> createButton(gindControl& control, int32_t l, int32_t t, int32_t r, int32_t b,
                                                 bool visible) override {
        const std::string name(control.caption.isNull() ? "?" : control.caption.c_str());
        buttons.push_back({name, grect(l, t, r, b), visible});
        return std::make_unique<RecordingButton>(log, name);
    }
    std::vector<std::vector<grect>> takePosts() {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::vector<grect>> out;
        out.swap(posts);
        return out;
    }

    struct button {
        std::string name;
        grect rect;
        bool visible;
    };
    std::mutex lock;
    std::vector<std::vector<grect>> posts;
    std::vector<grect> redraws;
    std::vector<button> buttons;
    std::vector<std::string> log;
    int wholeRedraws = 0;
    int activations = 0;
    bool view = true;
};

class RecordingShell : public gscreenShell, public gscreenPrograms {
public:
    void openInMdi(gscreen& screen) override { shown.push_back("mdi " + std::string(screen.name.c_str())); }
    gscreen* runModal(gscreen& screen) override {
        shown.push_back("popup " + std::string(screen.name.c_str()));
        gscreen* next = nullptr;
        if (!nextAfterPopup.empty()) {
            next = nextAfterPopup.front();
            nextAfterPopup.erase(nextAfterPopup.begin());
        }
        return next;
    }
    void playAlarmSound() override { ++sounds; }
    void startProgram(gdatabaseObject*, gstationObject* block, uint32_t delay) override {
        started.push_back({block, delay});
    }
    int startControlProgram(gdatabaseObject*, gstationObject* block, std::function<void()> ended) override {
        if (!canStart) return 0;
        started.push_back({block, 0});
        running.push_back(std::move(ended));
        return 1;
    }
    int showsAlways(gdatabaseObject*, gstationObject*) override { return showAlways; }

    std::vector<std::string> shown;
    std::vector<gscreen*> nextAfterPopup;
    int sounds = 0;
    std::vector<std::pair<gstationObject*, uint32_t>> started;
    std::vector<std::function<void()>> running;  // each program's end
    int canStart = 1;
    int showAlways = 0;
};

// A remote station as its screens see it: the record of what this computer holds there,
// its pictures and the acknowledgements asked of it.
class TestStation : public gscreenConnection {
public:
    // The screens go first: their objects leave the registers' lists and the program queue.
    ~TestStation() override { screenTable.clear(); }

    guserRecord& userRecord() override { return record; }
    void sendAcknowledge(const gstr& name) override { sent.push_back(name.c_str()); }
    gbitmapHashtable& images() override { return library; }
    gobjectTable& registers() override { return registerTable; }
    gobjectTable& screens() override { return screenTable; }
    std::recursive_mutex& connectionMutex() override { return mutex; }
    bool isConnected() override { return connected; }
    int sendRunRequest(int32_t request, int32_t control, const gstr& old) override {
        if (!connected) return 0;
        runRequests.push_back({request, control, old.isNull() ? std::string() : std::string(old.view())});
        return 1;
    }
    gqueue& remotePrograms() override { return programs; }
    int32_t& undefinedNames() override { return undefined; }
    void itemReceived() override { ++itemsReceived; }

    struct runRequest {
        int32_t request;
        int32_t control;
        std::string oldControl;
    };
    guserRecord record;
    gbitmapHashtable library;
    gobjectTable screenTable{20, [] { return static_cast<gdatabaseObject*>(new gscreen); }};
    std::recursive_mutex mutex;
    bool connected = true;
    std::vector<runRequest> runRequests;
    gqueue programs;
    gobjectTable registerTable{100, [] { return static_cast<gdatabaseObject*>(new gregister); }};
    std::vector<std::string> sent;
    int32_t undefined = 0;
    int32_t itemsReceived = 0;
};

class RecordingStations : public gscreenStations {
public:
    gscreenConnection* find(const gstr& name) override {
        auto found = byName.find(std::string(name.view()));
        return found == byName.end() ? nullptr : found->second;
    }
    std::map<std::string, gscreenConnection*> byName;
};

// Message boxes, recorded and answered with OK.
class RecordingGui : public gguiServices {
public:
    int messageBox(const gstr& text, uint32_t) override {
        boxes.push_back(text.c_str());
        return gidOk;
    }
    void postMessageBox(const gstr& text, uint32_t) override { boxes.push_back(text.c_str()); }
    std::vector<std::string> boxes;
};

class ScreenTest : public regtest::RegisterTest {
protected:
    void SetUp() override {
        RegisterTest::SetUp();
        gscreenInstallKinds();
        gscreenServices::install({&shell, &shell, &stations});
        gmutexLock hold(gsecuritySession().mutex(), gtimeout::infinite);
        savedLevel = gsecuritySession().current.level;
    }
    void TearDown() override {
        drain();
        {
            gmutexLock hold(gsecuritySession().mutex(), gtimeout::infinite);
            gsecuritySession().current.level = savedLevel;
        }
        withExecutorStopped([] { localScreenTable().clear(); });
        gscreenServices::install({});
        RegisterTest::TearDown();
    }

    // The blink phase toggles at every tick: two ticks reach either phase, or the toggle is
    // broken.
    static void setPhase(int32_t phase) {
        for (int i = 0; i < 2 && gblink::phase() != phase; ++i) gblink::tick();
        ASSERT_EQ(gblink::phase(), phase);
    }

    static void setLocalLevel(int32_t level) {
        gmutexLock hold(gsecuritySession().mutex(), gtimeout::infinite);
        gsecuritySession().current.level = level;
    }

    // The executor walks the screen table after every item: the table changes only while
    // no executor runs, as during a station load.
    template <class Change>
    static void withExecutorStopped(Change change) {
        gworkQueue::instance().stop();
        change();
        gworkQueue::instance().drain();
        gworkQueue::instance().start();
    }

    // Feeds "KEYWORD value" lines (END added) to a new screen; result is the last line's
    // result, or the first refusal.
    gscreen* screen(const char* name, std::vector<std::string> lines, int* result = nullptr) {
        gscreen* s = nullptr;
        withExecutorStopped([&] { s = static_cast<gscreen*>(gobjectKind::screen().defineObject(gstr(name))); });
        if (!s) return nullptr;
        lines.push_back("END");
        for (const std::string& line : lines) {
            int r = feed(*s, line);
            if (result) *result = r;
            if (r != 0 && r != 1) return s;
        }
        return s;
    }

    // One object in a screen of its own: the screen's BOUNDS, the object's header line and
    // its lines (END added for the object and for the screen). The object, or null when the
    // screen was refused; result holds the first refusal, or the screen's END's result.
    gindObject* objectIn(const char* screenBounds, const std::string& header, std::vector<std::string> lines,
                         int* result = nullptr) {
        std::vector<std::string> all = {std::string("BOUNDS ") + screenBounds, header};
        for (std::string& l : lines) all.push_back(std::move(l));
        all.push_back("END");
        int r = 0;
        gscreen* s = screen(("Screen" + std::to_string(++objectScreens)).c_str(), all, &r);
        if (result) *result = r;
        return s && r == gstationObject::finished ? s->lastObject : nullptr;
    }

    static int feed(gstationObject& object, const std::string& line) {
        // Keywords may hold blanks ("SET LIMITS"); the longest known prefix wins.
        size_t cut = line.size();
        for (;;) {
            const gkeyword* k = gfindStationKeyword(gstr(line.substr(0, cut).c_str()));
            if (k) {
                size_t start = cut < line.size() ? cut + 1 : cut;
                return object.dispatchKeyword(k->id, gstr(line.substr(start).c_str()));
            }
            if (cut == 0) return gstationObject::unknownKeyword;
            cut = line.rfind(' ', cut - 1);
            if (cut == std::string::npos) return gstationObject::unknownKeyword;
        }
    }

    // Loads a station file of that text; the station stays until unload.
    int load(const std::string& text, int32_t* line = nullptr) {
        const std::string path = folder.path() + "/site.stn";
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        gfileName file;
        file.path.assign(path.c_str());
        // A load starts from a closed station: no executor walks the tables it builds.
        gworkQueue::instance().stop();
        gworkQueue::instance().drain();
        return loadStationFile(file, line);
    }
    // Closes and empties the station; the work queue runs again afterwards.
    static void unload() {
        closeStation();
        unloadStation();
        gworkQueue::instance().start();
    }

    platform::TempFolder folder{"orvant-screens"};
    RecordingShell shell;
    RecordingStations stations;
    int objectScreens = 0;
    int32_t savedLevel = 1;
};

}  // namespace screentest
