/*
 * Holds what other subsystems lend to the sign-on code and hands it out through small functions.
 * install replaces the whole set and installed copies it back out; the window pointer is guarded
 * by the main-frame lock, the rest are separate atomics that can be read from any thread without
 * it. Optional hooks that are null are skipped, and a null session falls back to the program's
 * own.
 */
#include "security/gsecurityservices.h"

#include <atomic>

#include "security/gsignon.h"
#include "security/gsignonsession.h"

namespace {
gmainFrame* g_mainFrame = nullptr;  // guarded by gmainFrameLock()
std::atomic<gsignOnPeerList*> g_peers{nullptr};
std::atomic<void (*)()> g_closePortDiagnostics{nullptr};
std::atomic<void (*)()> g_refreshControls{nullptr};
std::atomic<int (*)(const gstr&, gstr&)> g_askEmergencyPassword{nullptr};
std::atomic<gsignOnSession*> g_session{nullptr};
std::atomic<void (*)()> g_beforeUsersFileCall{nullptr};
std::atomic<void (*)()> g_beforeFlagLook{nullptr};

// Made on first use, so that it is there for whatever runs before the start-up installs
// anything (the users tool, a test that installs no session).
gsignOnSession& programSession() {
    static gsignOnSession session;
    return session;
}
}  // namespace

void gsecurityServices::install(const gsecurityServices& services) {
    {
        // Waits until nobody is using the old window, so once null is installed the caller may
        // destroy it.
        gmutexLock lock(gmainFrameLock(), gtimeout::infinite);
        g_mainFrame = services.mainFrame;
    }
    // Every field is overwritten, so one left null removes what was there; to change a single
    // service, start from installed(). The stores are not one step: another thread may briefly see
    // old and new values mixed.
    g_peers.store(services.peers);
    g_closePortDiagnostics.store(services.closePortDiagnostics);
    g_refreshControls.store(services.refreshControls);
    g_askEmergencyPassword.store(services.askEmergencyPassword);
    g_session.store(services.session);
    g_beforeUsersFileCall.store(services.beforeUsersFileCall);
    g_beforeFlagLook.store(services.beforeFlagLook);
}

gsecurityServices gsecurityServices::installed() {
    gsecurityServices services;
    {
        gmutexLock lock(gmainFrameLock(), gtimeout::infinite);
        services.mainFrame = g_mainFrame;
    }
    services.peers = g_peers.load();
    services.closePortDiagnostics = g_closePortDiagnostics.load();
    services.refreshControls = g_refreshControls.load();
    services.askEmergencyPassword = g_askEmergencyPassword.load();
    services.session = g_session.load();
    services.beforeUsersFileCall = g_beforeUsersFileCall.load();
    services.beforeFlagLook = g_beforeFlagLook.load();
    return services;
}

void gsecurityServices::listMissing(gmissingServices& out) const {
    if (!mainFrame) out.push_back("main window");
}

// Takes no lock itself: the caller must hold it for as long as it uses the pointer.
gmainFrame* getMainFrame() { return g_mainFrame; }

gsignOnPeerList* gsignOnPeerListInstalled() { return g_peers.load(); }

void closePortDiagnostics() {
    // Loaded once, so the pointer tested is the one called even if another thread installs null in
    // between.
    if (auto close = g_closePortDiagnostics.load()) close();
}

void refreshControls() {
    if (auto refresh = g_refreshControls.load()) refresh();
}

int askEmergencyPassword(const gstr& userName, gstr& password) {
    auto ask = g_askEmergencyPassword.load();
    // Any non-zero answer becomes 1; with no dialog installed the result is 0 and the password is
    // untouched.
    return ask != nullptr && ask(userName, password) ? 1 : 0;
}

void beforeUsersFileCall() {
    if (auto call = g_beforeUsersFileCall.load()) call();
}

void beforeFlagLook() {
    if (auto hook = g_beforeFlagLook.load()) hook();
}

gsignOnSession& gsecuritySession() {
    // Chosen anew at each call, so a reference kept from before an install still means the earlier
    // session.
    gsignOnSession* installed = g_session.load();
    return installed ? *installed : programSession();
}
