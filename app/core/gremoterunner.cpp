#include "app/core/gremoterunner.h"

#include "net/gremoteconnection.h"

namespace {

// The program's side of the run, as the connection sees it.
class gprogramWait : public gremoteWaitingTask {
public:
    gprogramWait(std::shared_ptr<sclRemoteWait> wait, const gstr& parent) : m_wait(std::move(wait)) {
        m_parent.assignFrom(parent);
    }
    void complete(int result) override { m_wait->complete(result); }
    // Variables of the waiting program are not offered to the remote control: its reads
    // and writes break the run.
    void serveVariable(uint8_t, gstream&, const std::function<void(const std::function<void(gstream&)>&)>&) override {
        gpeer::protocolError();
    }
    gstr programName() override { return gstr(m_parent.c_str()); }

private:
    std::shared_ptr<sclRemoteWait> m_wait;
    gstr m_parent;
};

}  // namespace

gremoteRunner& gremoteRunner::instance() {
    static gremoteRunner runner;
    return runner;
}

int gremoteRunner::runRemote(uint32_t address, const gstr& program, std::vector<std::pair<gstr, gstr>> arguments,
                             int allowDialogs, const gstr& parentName, std::shared_ptr<sclRemoteWait> wait) {
    std::shared_ptr<gremoteWaitingTask> task;
    if (wait) task = std::make_shared<gprogramWait>(std::move(wait), parentName);
    return gremoteConnection::runRemoteControl(address, program, arguments, allowDialogs, std::move(task));
}
