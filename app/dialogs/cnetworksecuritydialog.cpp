/*
 * Shows the stored network switches as four tick boxes and writes them back on OK. The constructor
 * reads the settings into the boxes, then greys the two that depend on connections being allowed.
 * Accepting collects the ticks into a fresh record and applies it before the dialog ends; Cancel
 * goes to reject and writes nothing.
 */
#include "app/dialogs/cnetworksecuritydialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/gnetworksecurity.h"

namespace {

// The boxes that depend on the connections box sit indented below it.
constexpr int dependentIndent = 20;

int ticked(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

}  // namespace

CNetworkSecurityDialog::CNetworkSecurityDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Network Security Settings"));
    setModal(true);
    allowConnect = new QCheckBox(QStringLiteral("Allow remote co&nnections"), this);
    requirePassword = new QCheckBox(QStringLiteral("&Require password to connect"), this);
    allowSignOn = new QCheckBox(QStringLiteral("Allow remote &sign on"), this);
    allowInsecureControl = new QCheckBox(QStringLiteral("Allow insecure remote &control"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(allowConnect);
    auto* dependent = new QVBoxLayout;
    dependent->setContentsMargins(dependentIndent, 0, 0, 0);
    dependent->addWidget(requirePassword);
    dependent->addWidget(allowSignOn);
    layout->addLayout(dependent);
    layout->addWidget(allowInsecureControl);
    layout->addWidget(buttons);

    const gnetworkSecurity stored = gnetworkSecurity::read();
    allowConnect->setChecked(stored.allowConnect != 0);
    requirePassword->setChecked(stored.connectAuthentication != 0);
    allowSignOn->setChecked(stored.allowSignOn != 0);
    allowInsecureControl->setChecked(stored.allowRtsRequests != 0);
    // Called by hand once, because setChecked does not emit clicked: a dialog opened with
    // connections off must start with the two boxes greyed.
    applyDependency();
    connect(allowConnect, &QCheckBox::clicked, this, [this] { applyDependency(); });
}

// Changes what can be clicked, never the ticks, so clearing connections and allowing them again
// brings back the earlier choices. The insecure control box is left out since it does not depend
// on connections here.
void CNetworkSecurityDialog::applyDependency() {
    const bool connections = allowConnect->isChecked();
    requirePassword->setEnabled(connections);
    allowSignOn->setEnabled(connections);
}

void CNetworkSecurityDialog::accept() {
    gnetworkSecurity chosen;
    chosen.allowConnect = ticked(allowConnect);
    chosen.connectAuthentication = ticked(requirePassword);
    chosen.allowSignOn = ticked(allowSignOn);
    chosen.allowRtsRequests = ticked(allowInsecureControl);
    // Applied before the base class ends the dialog, so code that runs on acceptance finds the new
    // switches in force.
    chosen.apply();
    QDialog::accept();
}
