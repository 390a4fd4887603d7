// The four network security switches: whether other computers may connect, must give a
// password to connect, may sign on, and may send the older control requests that carry no
// sign-on. They live under the machine's Security key, where the station server reads them
// at each use; the sign-on switch is also kept in the program.
#pragma once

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
