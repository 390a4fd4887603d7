/*
 * Loads driver texts through the station loader and checks the fields the blocks end up with, what
 * an exchange reads through a command's shape, and the result and line reported for faulty blocks.
 * The first two tests share one driver text with two commands on one template: Read takes the
 * template's window but sets its own time-out and retries, and Poll does the reverse. The last
 * test loads one short text per fault and unloads after each, so that names from one case cannot
 * reach the next.
 */
#include "devices/family2/g2command.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/family2/family2_station_test.h"
#include "devices/family2/g2crtemplate.h"

namespace {

// A driver with a template and a command that names it before it is defined, with a
// DATA block, template values and every override.
const std::string driverText =
    "G2DRIVER Proto\n"
    "PARAMETER Unit, DIGITAL\n"
    "COMMAND Read\n"
    "CR_TEMPLATE Ask\n"
    "TEMPLATE_PARAM Reg, DIGITAL, 7\n"
    "timeout 2\n"
    "RETRIES 3\n"
    "PARAMETER Channel, DIGITAL\n"
    "INTERNAL_PARAM Seq, DIGITAL\n"
    "DATA Body\n"
    "COMMAND_ELEMENT DIGITAL NUMBER\nPARAMETER Channel\nTYPE BYTE\nWIDTH 1\nEND\n"
    "END\n"
    "END\n"
    "COMMAND Poll\nCR_TEMPLATE Ask\nBUFFER_SIZE 64\nEND\n"
    "CR_TEMPLATE Ask\n"
    "buffer_size 16\n"
    "DELAY 0.5\n"
    "PARAMETER Reg, DIGITAL\n"
    "COMMAND_ELEMENT FIXED STRING\nSTRING \"Q\"\nEND\n"
    "COMMAND_ELEMENT DATA\nNAME Body\nEND\n"
    "RESPONSE_ELEMENT COMMAND ELEMENT\nCOMMAND_ELEMENT 1\nEND\n"
    "RESPONSE_ELEMENT NUMERICAL VALUE\nNAME Value\nTYPE DECIMAL\nEND\n"
    "ERROR_ELEMENT NUMERICAL ERROR CODE\nNAME Err\nTYPE DECIMAL\nEND\n"
    "ERROR_CODE Err, NUMERICAL VALUE, 21\n"
    "ERROR_CODE Why, STRING VALUE, \"busy\"\n"
    "END\n"
    "CR_TEMPLATE Quiet\nCOMMAND_ELEMENT FIXED STRING\nSTRING \"S\"\nEND\nEND\n"
    "ERROR_CODE Err, NUMERICAL VALUE\n"
    "ERROR_CODE Why, STRING VALUE\n"
    "END\n";

class CommandBlocks : public g2stationTest {};

TEST_F(CommandBlocks, LoadTemplatesAndCommands) {
    int32_t line = 0;
    ASSERT_EQ(load(driverText, &line), gloadOk) << line;
    g2driver* d = driver("Proto");
    ASSERT_NE(d, nullptr);
    auto* ask = static_cast<g2crTemplate*>(d->templates.find(gstr("Ask")));
    auto* quiet = static_cast<g2crTemplate*>(d->templates.find(gstr("Quiet")));
    auto* read = static_cast<g2command*>(d->commands.find(gstr("Read")));
    auto* poll = static_cast<g2command*>(d->commands.find(gstr("Poll")));
    // The checks below dereference all four pointers, so a missing block has to end the test here.
    ASSERT_TRUE(ask && quiet && read && poll);

    // The text writes this keyword in lower case, as it does Read's time-out, so these values also
    // show that keywords match in either letter case.
    EXPECT_EQ(ask->window, 16);
    EXPECT_EQ(ask->delay.milliseconds(), 500u);
    // The fixed string and the DATA placeholder. The element that fills the placeholder belongs to
    // Read's DATA block and is not counted here.
    EXPECT_EQ(ask->commandElements.size(), 2u);
    ASSERT_EQ(ask->responses.count(), 2);
    EXPECT_EQ(ask->responses.elements[1]->ordinal, 1);
    EXPECT_EQ(ask->errors.count(), 1);
    // Each list numbers its own elements from 0: the error element gets 0 although two response
    // elements were read before it.
    EXPECT_EQ(ask->errors.elements[0]->ordinal, 0);
    const g2errorCodeValue* err = ask->findErrorCodeValue(gstr("ERR"));  // letter case ignored
    ASSERT_NE(err, nullptr);
    // Ask presets Err and Why before the driver's own ERROR_CODE lines give their kinds at the end
    // of the text; the load accepts that order.
    EXPECT_EQ(err->number, 21u);
    EXPECT_EQ(ask->findErrorCodeValue(gstr("Why"))->text.view(), "busy");
    // A template without a reply window expects no reply; its time-out became 0.
    EXPECT_EQ(quiet->window, 0);
    EXPECT_EQ(quiet->delay.milliseconds(), 0u);

    // Read names Ask before its block appears. The same address shows that the block filled in the
    // object Read already referred to, instead of making a second one.
    EXPECT_EQ(read->crTemplate, ask);
    EXPECT_EQ(read->windowSize(), 16);                      // the template's
    EXPECT_EQ(read->replyDeadline().milliseconds(), 2000u);  // its own
    // The argument stands for the device's retry count: Read's own 3 wins over it, while Poll,
    // which has no RETRIES line, passes the 5 through.
    EXPECT_EQ(read->retryCount(5), 3);
    EXPECT_EQ(poll->windowSize(), 64);
    EXPECT_EQ(poll->replyDeadline().milliseconds(), 500u);
    EXPECT_EQ(poll->retryCount(5), 5);
    // Read closes before Ask declares Reg. Its end therefore declared Reg as DIGITAL among Ask's
    // parameters, and Ask's later PARAMETER line had to agree with that type.
    EXPECT_EQ(read->templateValues.find(gstr("Reg"))->number, 7u);
    ASSERT_NE(read->dataBlock(gstr("Body")), nullptr);
    EXPECT_EQ(read->dataBlock(gstr("Body"))->size(), 1u);
    // DATA blocks belong to one command. Poll shares the template with the Body placeholder but
    // has no such block; the load accepts this and the look-up gives null.
    EXPECT_EQ(poll->dataBlock(gstr("Body")), nullptr);
    EXPECT_EQ(read->parameters.firstVisible()->name.view(), "Channel");
    // What a device keeps the largest of.
    EXPECT_EQ(read->bufferSize(), -1);
    // Only a command's own BUFFER_SIZE counts here: Read gives -1 and not Ask's 16, Poll its 64.
    EXPECT_EQ(poll->bufferSize(), 64);
}

// What an exchange of a command is made of: the template's lists and presets, the
// command's overrides.
TEST_F(CommandBlocks, ExchangeShape) {
    int32_t line = 0;
    ASSERT_EQ(load(driverText, &line), gloadOk) << line;
    g2driver* d = driver("Proto");
    auto* ask = static_cast<g2crTemplate*>(d->templates.find(gstr("Ask")));
    // Each shape is a member of its command, so these references hold until TearDown unloads the
    // station.
    const g2commandShape& read = static_cast<g2command*>(d->commands.find(gstr("Read")))->shape;
    const g2commandShape& poll = static_cast<g2command*>(d->commands.find(gstr("Poll")))->shape;
    EXPECT_EQ(read.commandName().view(), "Read");
    // Addresses are compared, not contents: the shape must hand out the template's own lists and
    // not copies of them.
    EXPECT_EQ(&read.commandElements(), &ask->commandElements);
    EXPECT_EQ(&read.responseElements(), &ask->responses.elements);
    EXPECT_EQ(&read.errorElements(), &ask->errors.elements);
    // The size is asserted because the entries are indexed next; they stand in the order of Ask's
    // ERROR_CODE lines, Err before Why.
    ASSERT_EQ(read.presetErrorCodes().size(), 2u);
    EXPECT_EQ(read.presetErrorCodes()[0].first.view(), "Err");
    EXPECT_EQ(read.presetErrorCodes()[0].second.number, 21u);
    EXPECT_EQ(read.presetErrorCodes()[1].second.kind, g2errorCode::kindText);
    EXPECT_EQ(read.presetErrorCodes()[1].second.text.view(), "busy");
    EXPECT_EQ(read.windowSize(), 16);
    EXPECT_EQ(read.replyTime().milliseconds(), 2000u);
    // Poll has no TIMEOUT, so its shape falls back to Ask's DELAY of 0.5 seconds; replyTime called
    // on the command itself would give infinite.
    EXPECT_EQ(poll.replyTime().milliseconds(), 500u);
    // Read's TIMEOUT of 2 seconds changes the reply time above but not this value, which remains
    // the template's.
    EXPECT_EQ(read.templateDelay().milliseconds(), 500u);
    EXPECT_EQ(read.retries(), 3);
    // The shape gives the bare field, so 0 means not given and its user still has to apply the
    // device's count, as retryCount does.
    EXPECT_EQ(poll.retries(), 0);
    EXPECT_EQ(read.templateValue(gstr("Reg"))->number, 7u);
    EXPECT_EQ(read.dataBlock(gstr("Body")), static_cast<g2command*>(d->commands.find(gstr("Read")))->dataBlock(gstr("Body")));
    EXPECT_EQ(read.parameters().firstVisible()->name.view(), "Channel");
}

// Each fault of a block, as the loader reports it: its result and the line it names.
TEST_F(CommandBlocks, LoadErrors) {
    const std::string head = "G2DRIVER D\n";
    const std::string fixed = "COMMAND_ELEMENT FIXED STRING\nSTRING \"Q\"\nEND\n";
    const std::string reply = "RESPONSE_ELEMENT NUMERICAL VALUE\nNAME V\nTYPE DECIMAL\nEND\n";
    const std::string error = "ERROR_ELEMENT NUMERICAL ERROR CODE\nNAME E\nTYPE DECIMAL\nEND\n";
    expectLoads({
        {head + "CR_TEMPLATE T\nBUFFER_SIZE 8\n" + reply + "END\nEND\n", gloadInvalidObject, 8,
         "a reply window without a time-out"},
        {head + "CR_TEMPLATE T\nBUFFER_SIZE 8\nDELAY 0\n" + reply + "END\nEND\n", gloadInvalidObject, 9,
         "a time-out of 0 with a reply window"},
        {head + "CR_TEMPLATE T\nBUFFER_SIZE 8\nDELAY 1\n" + fixed + "END\nEND\n", gloadInvalidObject, 8,
         "a reply window without reply elements"},
        {head + "CR_TEMPLATE T\n" + reply + "END\nEND\n", gloadInvalidObject, 7, "reply elements without a window"},
        {head + "CR_TEMPLATE T\nBUFFER_SIZE 8\nDELAY 1\n" + reply + "ERROR_CODE E, NUMERICAL VALUE, 1\nEND\nEND\n",
         gloadInvalidObject, 10, "an error code without error elements"},
        {head + "CR_TEMPLATE T\nBUFFER_SIZE 0\nEND\nEND\n", gloadBadValue, 3, "a window of 0"},
        {head + "CR_TEMPLATE T\nDELAY -1\nEND\nEND\n", gloadBadValue, 3, "a negative time-out"},
        {head + "CR_TEMPLATE T\nDELAY 1\nDELAY 2\nEND\nEND\n", gloadGivenTwice, 4, "DELAY twice"},
        {head + "CR_TEMPLATE T\nCOMMAND_ELEMENT NONSENSE\nEND\nEND\n", gloadBadValue, 3, "an unknown element kind"},
        {head + "CR_TEMPLATE T\nRESPONSE_ELEMENT NUMERICAL ERROR CODE\nEND\nEND\n", gloadBadValue, 3,
         "an error code element in the response list"},
        {head + "CR_TEMPLATE T\nERROR_ELEMENT DATA\nEND\nEND\n", gloadBadValue, 3, "a data piece in the error list"},
        {head + "CR_TEMPLATE T\nBUFFER_SIZE 8\nDELAY 1\nRESPONSE_ELEMENT DATA\nNAME B\nPATTERN .\nEND\n"
                "RESPONSE_ELEMENT DATA\nNAME B\nPATTERN .\nEND\nEND\nEND\n",
         gloadGivenTwice, 10, "a data name twice"},
        {head + "CR_TEMPLATE T\nBUFFER_SIZE 8\nDELAY 1\n" + error +
             "ERROR_CODE E, NUMERICAL VALUE, 1\nERROR_CODE E, NUMERICAL VALUE, 2\nEND\nEND\n",
         gloadGivenTwice, 10, "an error code given twice"},
        {head + "ERROR_CODE E, STRING VALUE\nCR_TEMPLATE T\nERROR_CODE E, NUMERICAL VALUE, 1\nEND\nEND\n",
         gloadBadValue, 4, "an error code of the other kind than the driver's"},
        {head + "CR_TEMPLATE T\nERROR_CODE E, ANY VALUE, 1\nEND\nEND\n", gloadBadValue, 3, "an error code kind"},
        {head + "CR_TEMPLATE T\nERROR_CODE E, NUMERICAL VALUE 12\nEND\nEND\n", gloadBadValue, 3,
         "an error code value without its comma"},
        {head + "CR_TEMPLATE T\nPARAMETER P, DIGITAL\nPARAMETER P, ANALOG\nEND\nEND\n", gloadGivenTwice, 4,
         "a template parameter twice"},
        {head + "COMMAND C\nTIMEOUT 0\nEND\nEND\n", gloadBadValue, 3, "a command time-out of 0"},
        {head + "COMMAND C\nRETRIES 0\nEND\nEND\n", gloadBadValue, 3, "no retries"},
        {head + "COMMAND C\nEND\nEND\n", gloadInvalidObject, 3, "a command without a template"},
        {head + "COMMAND C\nCR_TEMPLATE T\nCR_TEMPLATE T\nEND\nEND\n", gloadGivenTwice, 4, "a template twice"},
        {head + "COMMAND C\nCR_TEMPLATE T\nEND\nEND\n", gloadUndefinedName, 0, "a template never defined"},
        {head + "CR_TEMPLATE T\nEND\nCOMMAND C\nCR_TEMPLATE T\nTEMPLATE_PARAM Nope, DIGITAL, 1\nEND\nEND\n",
         gloadUndefinedName, 0, "a value for a parameter the template never declares"},
        {head + "CR_TEMPLATE T\nPARAMETER P, DIGITAL\nEND\nCOMMAND C\nCR_TEMPLATE T\nTEMPLATE_PARAM P, STRING, \"a\"\n"
                "END\nEND\n",
         gloadInvalidObject, 8, "a template value of another type"},
        {head + "COMMAND C\nTEMPLATE_PARAM P, DIGITAL, 1\nTEMPLATE_PARAM P, DIGITAL, 2\nEND\nEND\n", gloadGivenTwice, 4,
         "a template value twice"},
        {head + "COMMAND C\nTEMPLATE_PARAM P, DIGITAL\nEND\nEND\n", gloadBadValue, 3, "a template value missing"},
        {head + "CR_TEMPLATE T\nEND\nCOMMAND C\nCR_TEMPLATE T\nDATA B\nEND\nEND\nEND\n", gloadInvalidObject, 7,
         "an empty DATA block"},
        {head + "CR_TEMPLATE T\nEND\nCOMMAND C\nCR_TEMPLATE T\nDATA B\n" + fixed + "END\nDATA B\nEND\nEND\n",
         gloadGivenTwice, 11, "a DATA block twice"},
        {head + "COMMAND C\nDATA B\nCOMMAND_ELEMENT DATA\nEND\nEND\nEND\n", gloadBadValue, 4,
         "a DATA placeholder inside a DATA block"},
        // The elements of a DATA block belong to no template: a template parameter has
        // no table to be looked up in.
        {head + "COMMAND C\nDATA B\nCOMMAND_ELEMENT DIGITAL NUMBER\nTEMPLATE_PARAM P\nEND\nEND\nEND\nEND\n",
         gloadBadValue, 5, "a template parameter in a DATA block"},
    });
}

}  // namespace
