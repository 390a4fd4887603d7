// The Connect To Other Host dialog and the combo box of recently typed computers. The
// operator names a computer that discovery did not find, by host name or dotted address; the
// name is resolved on a worker thread so the dialog stays responsive while the resolver waits.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QObject>
#include <functional>
#include <string>

#include "foundation/gstr.h"
#include "platform/thread.h"

class QDialogButtonBox;
class QPushButton;

// A typed computer, resolved: its official host name (its dotted address when the reverse
// look-up finds none) and its IPv4 address in network order.
struct gresolvedComputer {
    std::string hostName;
    uint32_t address = 0;
    bool addressOnly = false;
};

// Reads the text (the system's bytes) as a dotted address or else resolves it as a host
// name, then looks the address up in reverse. False when the name does not resolve.
// Blocks on the resolver.
bool gresolveComputer(const std::string& text, gresolvedComputer& out);

// Runs one resolution on a thread of its own and hands the outcome to the GUI thread. The
// destructor waits for no resolution under way: a name server that does not answer holds
// its thread, never the window; the outcome that comes after the object has gone is dropped.
class CComputerResolution : public QObject {
public:
    using doneFunction = std::function<void(bool found, const gresolvedComputer&)>;
    using resolveFunction = std::function<bool(const std::string& text, gresolvedComputer& out)>;
    explicit CComputerResolution(QObject* parent = nullptr) : QObject(parent) {}
    ~CComputerResolution() override;
    // Starts resolving the computer (its name as the system spells it, or its address)
    // under the hourglass; done runs in this object's thread when it ends (never after the
    // object is gone). False while busy.
    bool start(const gstr& computer, doneFunction done);
    bool busy() const { return m_busy; }

    // What resolves a name, on the resolution's thread: the system's resolver unless a
    // test puts another in its place before a start.
    resolveFunction resolve = gresolveComputer;

    // The resolutions whose threads still wait on their resolvers: the program's end frees
    // nothing under them.
    static int threadsRunning();

private:
    bool m_busy = false;
};

// An editable combo box offering the computers typed before, newest first, each with the
// station name last used with it. The list lives in the user's profile, each computer in
// the system's spelling and its station name in the program's (ISO 8859-1). A line keeps
// the bytes it was read with: a name the system's encoding does not read (as an older
// version stored them) shows with replacement characters and still goes to the resolver,
// and back to the profile, as it was.
class CRemoteComputerComboBox : public QComboBox {
public:
    static constexpr const char* profileKey = "Settings\\RemoteComputers";
    static constexpr const char* countValue = "n";
    static constexpr int maxRecent = 20;

    explicit CRemoteComputerComboBox(QWidget* parent = nullptr);

    // Fills the lines from the profile.
    void loadRecent();
    // Puts the current computer first with the description and writes the list back.
    void remember(const QString& description);
    QString descriptionAt(int line) const;

    // The computer named in the field, as the system spells it: the bytes of the line or
    // of the name set there when the text shown is theirs, else the text as typed.
    gstr computer() const;
    // Shows a computer's name in the field (not a line of the list).
    void setComputer(const gstr& name);
    // The line of that computer (by the resolver's reading of names), or -1.
    int findComputer(const gstr& name) const;
    gstr computerAt(int line) const;

private:
    // Leaving the field with the name of a recent line in other ASCII letters takes that
    // line, as picking it would; a name that differs otherwise is another computer's.
    void takeSameComputer();
    void addRecentLine(int line, const gstr& computer, const QString& description);

    // The name last put in the field by setComputer, and the text it showed as.
    gstr m_setName;
    QString m_setText;
};

class CConnectHostDialog : public QDialog {
public:
    explicit CConnectHostDialog(QWidget* parent = nullptr);

    // OK: resolves the text; the dialog ends when the computer is found and stays open with
    // a message when it is not.
    void accept() override;

    CRemoteComputerComboBox* combo = nullptr;
    QPushButton* okButton = nullptr;
    CComputerResolution* resolution = nullptr;

    // The results, read after OK.
    gresolvedComputer computer;
    // The description of the recent line picked, empty when the text was typed or edited.
    QString description;

private:
    void resolved(bool found, const gresolvedComputer& computer);
};
