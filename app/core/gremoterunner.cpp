#include "app/core/gremoterunner.h"

#include "net/gremoteclient.h"
#include "net/gremoteconnection.h"
#include "net/gremoteserver.h"
#include "scl/scltask.h"

namespace {

// The program's side of the run, as the connection sees it.
class gprogramWait : public gremoteWaitingTask {
public:
    gprogramWait(std::shared_ptr<sclRemoteWait> wait, const gstr& parent) : m_wait(std::move(wait)) {
        m_parent.assignFrom(parent);
        // Asked now, in the program's thread: a program that is itself a control run for
        // another computer hands the run's prompts on to that computer.
        if (sclTask* task = m_wait->task())
            m_requester = dynamic_cast<gremoteServerConnection*>(task->getRequestingConnection());
    }
    void complete(int result) override { m_wait->complete(result); }
    // The program waits in its statement meanwhile: its variables are served from here. A
    // program that stopped waiting offers none, and the run ends.
    void serveVariable(uint8_t code, gstream& exchange) override {
        if (!m_wait->withTask([&](sclTask& task) { task.serveVariableRequest(exchange, code); })) gpeer::protocolError();
    }
    gstr programName() override { return gstr(m_parent.c_str()); }
    gremoteServerConnection* requester() override { return m_requester; }
    void post(std::function<void()> work) override { m_wait->post(std::move(work)); }

private:
    std::shared_ptr<sclRemoteWait> m_wait;
    gstr m_parent;
    gremoteServerConnection* m_requester = nullptr;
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

void gremoteRunner::stopAll() { gremoteClient::instance().stopRemoteControls(); }
void gremoteRunner::closeAll() { gremoteClient::instance().closeAllSockets(); }
void gremoteRunner::enableAll() { gremoteClient::instance().enableAll(); }
