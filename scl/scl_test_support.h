// Test helpers: a task kind that allows what a test asks and records reported errors, and a
// runner that takes a program whose expected error place is marked with "@".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/gdriver.h"
#include "devices/gporttransaction.h"
#include "scl/gcodetable.h"
#include "scl/scltask.h"

// A device that is nothing more, for tasks that run a device's program.
class testDevice : public gdriver {
public:
    int bind() override { return 1; }
    int prepare(int32_t*, int32_t*) override { return 1; }
    void runInitSequence() override {}
    void title(gstr&) override {}
    void displayName(gstr&) override {}
    void restoreEnabled() override {}
    void saveEnabled() override {}
    int matchMessages(const gstr&) override { return 0; }
    gcommandList* initList(int, int) override { return nullptr; }
};

// Set to "0", every task of the tests reads each expression word by word, as it does the first
// time: the suite is run so a second time, and the kept forms must give the same results.
inline bool testExpressionFormsWanted() {
    const char* setting = std::getenv("ORVANT_SCL_EXPRESSION_FORMS");
    return !(setting && std::strcmp(setting, "0") == 0);
}

class testTask : public sclTask {
public:
    explicit testTask(const gprogramReference& reference) : sclTask(reference) {
        setExpressionForms(testExpressionFormsWanted());
    }

    int isCategoryAllowed(int32_t category) override { return category != refusedCategory; }
    // Answers at once: 0 once the test has told the task to stop.
    int wait(int32_t) override { return stopped.load() ? 0 : 1; }
    int32_t getInstructionBudget() override { return budget; }
    int checkAbort(int32_t) override {
        if (deadline != std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() > deadline)
            return 1;
        return abortAfter >= 0 && abortAfter-- == 0;
    }
    void reportError(const sclError& error, gcodeTable&) override { errors.push_back(error); }
    greceiveState* getCustomPollInfo() override { return &pollInfo; }
    platform::Waitable* stopSignal() override { return stop; }
    sclVariable* getParentVariable(const gstr& name) override {
        if (!parent) return sclTask::getParentVariable(name);
        return parent->getVariable(name);
    }

    std::atomic<bool> stopped{false};
    int32_t refusedCategory = -1;
    int32_t budget = -1;
    int abortAfter = -1;            // checks to pass before an abort is asked for
    std::chrono::steady_clock::time_point deadline{};   // an abort is asked for past it; none when unset
    sclTask* parent = nullptr;
    std::vector<sclError> errors;
    greceiveState pollInfo;
    platform::Waitable* stop = nullptr;   // what ends the task's waits for a port, when set
};

// A program and a task over it; "@" in the source marks where an error is expected and is
// taken out of the text.
struct testRun {
    explicit testRun(const std::string& source) : program("TEST") {
        std::string text;
        for (char c : source) {
            if (c == '@') marker = static_cast<int>(text.size());
            else text += c;
        }
        program.setText(text);
        reference.setProgram(&program);
        task = std::make_unique<testTask>(reference);
    }

    int run() { return task->run(); }
    int errorNumber() const { return task->errors.empty() ? -1 : task->errors.front().number; }
    int errorOffset() const {
        return task->errors.empty() ? -1 : static_cast<int>(task->errors.front().position - program.text());
    }
    double number(const char* name) {
        double x = -12345;
        if (sclVariable* v = task->findVariable(gstr(name))) v->getReal(x);
        return x;
    }
    std::string text(const char* name) {
        gstr s;
        if (sclVariable* v = task->findVariable(gstr(name))) v->getString(s);
        return std::string(s.view());
    }
    int boolean(const char* name) {
        int32_t b = -1;
        if (sclVariable* v = task->findVariable(gstr(name))) v->getBoolean(b);
        return b;
    }

    gcodeTable program;
    gprogramReference reference;
    std::unique_ptr<testTask> task;
    int marker = -1;
};
