// The services through which the core reaches the user interface. The core declares
// them; the GUI layer installs an implementation at start-up (gfoundationServices), and a
// core test installs a test double. Without one installed, a message box is answered as if the user had
// cancelled it (or pressed OK where OK is the only button), and posts go nowhere.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/gstr.h"

class gfileName;
class gnamedText;

// Work that must run in the GUI thread (a remote station's prompt or answer): handed over
// with postRequestToGui, which owns it from then on. It runs at most once and is deleted
// through its virtual destructor in every case, also when it never runs (no main window).
class gguiRequest {
public:
    virtual ~gguiRequest() = default;
    virtual void runInGuiThread() = 0;
};

// Message-box kinds and answers. The values are those that station programs and peers
// pass around, so they are fixed.
enum gmessageBoxType : uint32_t {
    gmbOk = 0x00,
    gmbOkCancel = 0x01,
    gmbAbortRetryIgnore = 0x02,
    gmbYesNoCancel = 0x03,
    gmbYesNo = 0x04,
    gmbRetryCancel = 0x05,
    gmbIconError = 0x10,
    gmbIconQuestion = 0x20,
    gmbIconExclamation = 0x30,
    gmbIconInformation = 0x40,
};

enum gmessageBoxAnswer : int {
    gidOk = 1,
    gidCancel = 2,
    gidAbort = 3,
    gidRetry = 4,
    gidIgnore = 5,
    gidYes = 6,
    gidNo = 7,
};

// The texts handed to the services are a gnamedText's marked bytes: the program's ISO 8859-1
// with the names the system spells between their marks.
class gguiServices {
public:
    virtual ~gguiServices() = default;
    // Shows a message box and waits for the answer; may be called from any thread (the
    // GUI runs it on its own thread and the caller blocks until it ends).
    virtual int messageBox(const gstr& text, uint32_t type) = 0;
    // Shows a message box without waiting for it.
    virtual void postMessageBox(const gstr& text, uint32_t type) = 0;
    // Copies a line of the event log to the log window (the colour is the event kind);
    // nothing while there is no main window.
    virtual void postLogLine(const gstr& line, int colour);
    // Shows a text in the main window's status bar until another replaces it; an empty
    // text takes it away. Nothing while there is no main window.
    virtual void postStatusText(const gstr& text);
    // Asks the user for a file: mode 0 an existing file to open, 1 a file to open or
    // create, 2 a file to save; kind selects the file type filter; a null title gives the
    // standard title. 1 with the choice stored in the record, 0 when the user cancelled.
    // A services object without file dialogs answers 0.
    virtual int askFileName(int mode, int kind, const gstr& title, gfileName& file);
    // Hands the request to the GUI thread; one without a GUI deletes it unrun.
    virtual void postRequest(std::unique_ptr<gguiRequest> request);
};

// The services are installed through gfoundationServices (foundation/gfoundationservices.h);
// the installed object must outlive its use.

// Shows a message box through the installed services; without any, answers the box's
// cancelling button (gidCancel, gidNo, gidAbort for their kinds, gidOk for an OK box).
// A gstr is the program's own text (mark bytes in it mark nothing); a gnamedText may name
// files, devices and computers in the system's spelling. So for the status bar and errors.
int guiMessageBox(const gstr& text, uint32_t type);
int guiMessageBox(const gnamedText& text, uint32_t type);
void guiPostMessageBox(const gstr& text, uint32_t type);
void guiPostMessageBox(const gnamedText& text, uint32_t type);
// Copies a log line to the log window through the installed services.
void postLogLine(const gstr& line, int colour);
// Shows (or, empty, takes away) the status bar's text through the installed services.
void guiPostStatusText(const gstr& text);
void guiPostStatusText(const gnamedText& text);
// An information box with the string-table text of that id, and an error box with a
// text: with post 1 the box is posted and the caller goes on, with 0 it waits for it.
void guiInformation(uint32_t stringId, int post);
void guiError(const gstr& text, int post);
void guiError(const gnamedText& text, int post);
// Hands a request to the GUI thread through the installed services; without any (or
// without a main window) the request is deleted unrun.
void postRequestToGui(std::unique_ptr<gguiRequest> request);
// Asks for a file name through the installed services; 0 (cancelled) without any.
int guiAskFileName(int mode, int kind, const gstr& title, gfileName& file);
