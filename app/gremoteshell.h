// What the connections to remote stations show and sound in this program: the connection
// sounds, the credentials dialog of a server that wants them, the station's screens when it
// comes up (and their windows closed when it goes), the prompts of controls that run there
// on the operator's behalf, and the verdict of a sign-on there.
#pragma once

#include <QDialog>

#include "net/gremoteconnection.h"

class QLineEdit;

class gappRemoteShell : public gremoteClientShell {
public:
    void playSound(sound which, bool allowDefault) override;
    int askCredentials(gremoteConnection& connection, int32_t addressIndex) override;
    void showStation(const std::shared_ptr<gremoteConnection>& connection) override;
    void closeScreenWindows(gremoteConnection& connection) override;
    void postSignOnResult(int accepted) override;
    void messageBox(const gstr& caption, int kind, const gstr& text, const std::shared_ptr<gguiOwner>& owner) override;
    int confirmBox(const gstr& caption, bool yesNo, const gstr& text, const std::shared_ptr<gguiOwner>& owner) override;
    int inputBox(const gstr& caption, const gstr& text, gstr& value, const std::shared_ptr<gguiOwner>& owner) override;
    void showDialog(const std::shared_ptr<gremoteConnection>& connection, int32_t generation, int32_t handle,
                    const gstr& caption, std::vector<uint8_t> dialog) override;
    void updateDialog(gremoteConnection& connection, int32_t handle, std::vector<uint8_t> update) override;
    void endDialog(gremoteConnection& connection, int32_t handle) override;
};

// The credentials dialog: a name and a password for the station's server.
class gcredentialsDialog : public QDialog {
public:
    gcredentialsDialog(const QString& caption, const QString& name, QWidget* parent);
    QString name() const;
    QString password() const;

private:
    QLineEdit* m_name;
    QLineEdit* m_password;
};
