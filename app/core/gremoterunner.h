// The programs' runs of controls on other computers (CALLRMT, RUNRMT) through the remote
// station client: each run opens a connection of its own that serves the control's
// requests (and the reads and writes of the waiting program's variables) until it ends,
// then completes the program's wait. Stopping every control stops and closes the runs.
#pragma once

#include "scl/sclservices.h"

class gremoteRunner : public sclRemoteRunner {
public:
    static gremoteRunner& instance();
    int runRemote(uint32_t address, const gstr& program, std::vector<std::pair<gstr, gstr>> arguments, int allowDialogs,
                  const gstr& parentName, std::shared_ptr<sclRemoteWait> wait) override;
    void stopAll() override;
    void closeAll() override;
    void enableAll() override;
};
