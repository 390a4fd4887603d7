// The operator statements and the answers to a remote requester: what each hands to its
// task's host, what it does with the answers, and the errors of their operands.
#include "scl/sclpromptstatements.h"

#include <gtest/gtest.h>

#include "scl/scl_test_support.h"

namespace {

// A task whose host records each prompt as "kind:text" and answers as told.
class promptTask : public testTask {
public:
    using testTask::testTask;
    // The kind number goes into the recorded text, so a row tells PRINT (print1), INFO (print0)
    // and ERRMSG (print2) apart although the three arrive through the same call.
    void doPrint(int32_t kind, const gstr& text) override { shown.push_back("print" + std::to_string(kind) + ":" + str(text)); }
    int doConfirm(int32_t kind, const gstr& text) override {
        shown.push_back("confirm" + std::to_string(kind) + ":" + str(text));
        return answer;
    }
    // The text already in the variable is recorded between the brackets before it is replaced, so
    // a row can show what the operator would be offered: "input:[old]" for a variable holding
    // "old". With answer 0 the text stays untouched.
    int doInput(const gstr& prompt, gstr& text) override {
        shown.push_back("input:" + str(prompt) + "[" + str(text) + "]");
        if (answer) text.assign("typed");
        return answer;
    }
    void doRtsMessage(int32_t final, const gstr& text) override {
        shown.push_back("rts" + std::to_string(final) + ":" + str(text));
    }
    static std::string str(const gstr& s) { return std::string(s.view()); }

    std::vector<std::string> shown;
    int answer = 1;
};

struct promptRun : testRun {
    explicit promptRun(const std::string& source, int answer) : testRun(source) {
        // The task is replaced before run() by a recording one built on the same reference; the
        // unchecked cast in prompts() relies on this exchange.
        auto t = std::make_unique<promptTask>(reference);
        t->answer = answer;
        task = std::move(t);
    }
    promptTask& prompts() { return static_cast<promptTask&>(*task); }
};

TEST(sclPromptStatements, ShowAskAndAnswerAsTheyShould) {
    struct item {
        const char* program;
        int answer;
        std::vector<std::string> shown;
        int error;          // -1: none
        int reachedEnd;     // the last line set E% to TRUE%
    };
    // A trailing semicolon holds the text back until the next PRINT, so "a" and "b" arrive as one
    // prompt; a comma becomes a tab, and PROMPT text is joined to what follows by a line break.
    // RTSSEND with an empty text leaves no record.
    const item cases[] = {
        {"PRINT \"a\";\nPRINT \"b\"\nE% = TRUE%", 1, {"print1:ab"}, -1, 1},
        {"PRINT 1, 2\nPRINT , \"x\"\nE% = TRUE%", 1, {"print1:1\t2", "print1:\tx"}, -1, 1},
        {"PROMPT \"A\"\nPRINT \"B\"\nE% = TRUE%", 1, {"print1:A\nB"}, -1, 1},
        {"PROMPT \"Name?\"\nINPUT N$\nE% = TRUE%", 1, {"input:Name?[]"}, -1, 1},
        {"PRINT\nE% = TRUE%", 1, {"print1:"}, -1, 1},
        {"INFO \"i\"\nERRMSG \"e\", TRUE%, 1 = 2\nE% = TRUE%", 1, {"print0:i", "print2:e\ttrue\tfalse"}, -1, 1},
        {"INFO \"i\";", 1, {}, 3, 0},
        {"ERRMSG \"e\",", 1, {}, 3, 0},
        {"PROMPT \"Sure?\"\nASK\nE% = TRUE%", 0, {"confirm1:Sure?"}, -1, 0},
        {"ASK A%\nCONFIRM C%\nE% = TRUE%", 0, {"confirm1:", "confirm0:"}, -1, 1},
        {"CONFIRM C$", 1, {}, 6, 0},
        {"ASK A%, B%", 1, {}, 79, 0},
        {"INPUT N", 1, {}, 72, 0},
        {"INPUT N$, F$", 1, {}, 6, 0},
        {"N$ = \"old\"\nINPUT N$, F%\nE% = TRUE%", 0, {"input:[old]"}, -1, 1},
        {"INPUT N$\nE% = TRUE%", 0, {"input:[]"}, -1, 0},
        {"RTSSEND \"done \"; 3\nRTSSEND \"\"\nRTSERROR \"bad\"\nE% = TRUE%", 1, {"rts0:done 3", "rts1:bad"}, -1, 1},
    };
    for (const item& c : cases) {
        promptRun r(c.program, c.answer);
        r.run();
        EXPECT_EQ(r.prompts().shown, c.shown) << c.program;
        EXPECT_EQ(r.errorNumber(), c.error) << c.program;
        // A refused ASK or INPUT without a variable for the answer ends the program quietly, with
        // the error still at -1, so only E% tells this from a program that ran on.
        EXPECT_EQ(r.boolean("E%") == 1, c.reachedEnd == 1) << c.program;
    }
}

// What an answer leaves in the variables: the entry only when confirmed, the flags always.
TEST(sclPromptStatements, AnswersReachTheVariables) {
    promptRun yes("N$ = \"old\"\nINPUT N$, F%\nASK A%", 1);
    yes.run();
    EXPECT_EQ(yes.text("N$"), "typed");
    EXPECT_EQ(yes.boolean("F%"), 1);
    EXPECT_EQ(yes.boolean("A%"), 1);
    // The flag variable keeps the program going after the refused INPUT, so CONFIRM is still
    // reached.
    promptRun no("N$ = \"old\"\nINPUT N$, F%\nCONFIRM A%", 0);
    no.run();
    EXPECT_EQ(no.text("N$"), "old");
    EXPECT_EQ(no.boolean("F%"), 0);
    EXPECT_EQ(no.boolean("A%"), 0);
}

}  // namespace
