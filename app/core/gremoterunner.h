// The programs' runs of controls on other computers (CALLRMT, RUNRMT) through the remote
// station client: each run opens a connection of its own that serves the control's
// requests until it ends, then completes the program's wait.
#pragma once

#include "scl/sclservices.h"

class gremoteRunner : public sclRemoteRunner {
public:
    static gremoteRunner& instance();
    int runRemote(uint32_t address, const gstr& program, std::vector<std::pair<gstr, gstr>> arguments, int allowDialogs,
                  const gstr& parentName, std::shared_ptr<sclRemoteWait> wait) override;
};
