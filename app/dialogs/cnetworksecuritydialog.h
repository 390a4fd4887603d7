// The Network Security Settings dialog: what other computers may do with this station over
// the peer protocol. Its four switches live under the machine's Security key, where the
// station server reads them at each use, so a change acts on the next connection or request.
#pragma once

#include <QDialog>

class QCheckBox;

class CNetworkSecurityDialog : public QDialog {
public:
    explicit CNetworkSecurityDialog(QWidget* parent = nullptr);

    // OK: stores every box as it stands, the greyed ones too.
    void accept() override;

    QCheckBox* allowConnect = nullptr;
    QCheckBox* requirePassword = nullptr;
    QCheckBox* allowSignOn = nullptr;
    QCheckBox* allowInsecureControl = nullptr;

private:
    // The password and sign-on boxes only mean something while connections are allowed.
    void applyDependency();
};
