// What the connections to remote stations show and sound in this program: the connection
// sounds, the credentials dialog of a server that wants them, the station's screens when it
// comes up (and their windows closed when it goes), the prompts of controls that run there
// on the operator's behalf, and the verdict of a sign-on there.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "net/gremoteconnection.h"

class gguiOwner;

class gappRemoteShell : public gremoteClientShell {
public:
    void playSound(sound which, bool allowDefault) override;
    int askCredentials(gremoteConnection& connection, int32_t addressIndex) override;
    void showStation(const std::shared_ptr<gremoteConnection>& connection) override;
    bool closeScreenWindows(gremoteConnection& connection) override;
    void postSignOnResult(int accepted) override;
    void messageBox(const gstr& caption, int kind, const gstr& text, const std::shared_ptr<gguiOwner>& owner) override;
    int confirmBox(const gstr& caption, bool yesNo, const gstr& text, const std::shared_ptr<gguiOwner>& owner) override;
    int inputBox(const gstr& caption, const gstr& text, gstr& value, const std::shared_ptr<gguiOwner>& owner) override;
    void showDialog(const std::shared_ptr<gremoteConnection>& connection, int32_t generation, int32_t handle,
                    const gstr& caption, std::vector<uint8_t> dialog) override;
    void updateDialog(gremoteConnection& connection, int32_t handle, std::vector<uint8_t> update) override;
    void endDialog(gremoteConnection& connection, int32_t handle) override;
};

// The authentication dialog for a thread that waits for it (a connection's): the dialog
// shows in the GUI thread and each attempt runs here, in the waiting thread, through
// attempt (1 accepted, 0 refused and the dialog stays open). Answers 1 once an attempt is
// accepted, 0 when the operator cancels or the owner does (the dialog then goes). An
// exception of an attempt closes the dialog and passes through.
int gaskCredentials(const QString& stationName, const QString& computerName,
                    const std::function<int(const gstr& name, const gstr& password)>& attempt,
                    const std::shared_ptr<gguiOwner>& owner);
