// The Network Security Settings dialog: what other computers may do with this station over
// the peer protocol. Its four switches live under the machine's Security key, where the
// station server reads them at each use, so a change acts on the next connection or request.
#pragma once

#include <QDialog>

class QCheckBox;

// The four switches as the registry holds them (0 or 1 each).
struct gnetworkSecurity {
    int allowConnect = 1;
    int connectAuthentication = 0;
    int allowSignOn = 1;
    int allowRtsRequests = 0;

    // The stored values, a missing one taking its default.
    static gnetworkSecurity read();
    // Stores the four values and sets the program's sign-on switch.
    void apply() const;
};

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
