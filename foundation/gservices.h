// The shape every subsystem's services take. A subsystem declares, in one structure, the
// services it needs from the layers around it: each member is a pointer (or a function)
// filled by whoever implements it, and the comment beside it says whether the subsystem
// can do without it. The structure installs itself as a whole (Services::install) and
// answers what is installed (Services::installed); members left null are "not installed".
// A required member that is null is named by Services::listMissing, so that the start-up
// logs it once instead of the subsystem silently doing nothing.
#pragma once

#include <vector>

// The names of the required services that are missing.
using gmissingServices = std::vector<const char*>;

// Installs a subsystem's services for as long as it lives and puts back what was there
// before when it goes. Tests use it in place of installing and clearing slots by hand:
//     gservicesScope<gregisterServices> services({.programs = &programs, .clients = &clients});
template <class Services>
class gservicesScope {
public:
    explicit gservicesScope(const Services& services) : m_saved(Services::installed()) { Services::install(services); }
    ~gservicesScope() { Services::install(m_saved); }
    gservicesScope(const gservicesScope&) = delete;
    gservicesScope& operator=(const gservicesScope&) = delete;

private:
    Services m_saved;
};
