// A stand-in for the application object in the tests of the station commands: it answers
// as it is told and records every call in order. Tests only.
#pragma once

#include <string>
#include <vector>

#include "app/core/gstationcommands.h"

class recordingStationApp : public gstationCommandTarget {
public:
    bool open = false;         // a station is loaded
    int closeAnswer = 1;       // what closeStation answers (0: the user keeps the station)
    int openResult = gopenOk;  // what openStation answers
    bool underWay = false;     // what openOrCloseUnderWay answers
    std::vector<std::string> calls;

    bool stationIsOpen() const override { return open; }
    int closeStation(int exiting) override {
        calls.push_back("ask " + std::to_string(exiting));
        if (closeAnswer != 0) open = false;
        return closeAnswer;
    }
    void closeStationWithoutAsking() override {
        calls.push_back("close");
        open = false;
    }
    // As the application object does: with a station open, the open asks first.
    int openStation(const gfileName& file) override {
        if (open && closeStation(0) == 0) return gopenNothing;
        return opened(file);
    }
    int openStationClosingWithoutAsking(const gfileName& file) override {
        if (open) closeStationWithoutAsking();
        return opened(file);
    }
    int opened(const gfileName& file) {
        calls.push_back("open " + std::string(file.path.view()) + (file.name.length() == 0 ? "" : " named"));
        if (openResult == gopenOk) open = true;
        return openResult;
    }
    void raiseMainWindow() override { calls.push_back("raise"); }
    void updateMainFrameTitle() override { calls.push_back("title"); }
    bool openOrCloseUnderWay() const override { return underWay; }
};
