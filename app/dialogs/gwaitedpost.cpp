#include "app/dialogs/gwaitedpost.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <atomic>
#include <memory>

#include "foundation/grequest.h"
#include "foundation/gworkqueue.h"

namespace {

struct waitState {
    std::atomic<bool> finished{false};
    std::atomic<bool> ran{false};
};

// Runs the item and tells the waiting GUI thread, whichever way the wrapper ends: run,
// cancelled by a drain, or deleted unrun by a stopping queue.
class waitedItem : public grequest {
public:
    waitedItem(grequest* item, std::shared_ptr<waitState> state) : m_item(item), m_state(std::move(state)) {}
    ~waitedItem() override {
        m_item.reset();
        m_state->finished.store(true);
        // The application outlives every wait; an empty event wakes its thread's loop.
        if (QCoreApplication* app = QCoreApplication::instance()) QCoreApplication::postEvent(app, new QEvent(QEvent::None));
    }
    void execute() override {
        m_item->execute();
        m_state->ran.store(true);
    }
    void cancel() override { m_item->cancel(); }

private:
    std::unique_ptr<grequest> m_item;
    std::shared_ptr<waitState> m_state;
};

}  // namespace

int gpostAndWait(grequest* item) {
    auto state = std::make_shared<waitState>();
    gworkQueue::instance().post(new waitedItem(item, state));
    while (!state->finished.load()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    }
    return state->ran.load() ? 1 : 0;
}
