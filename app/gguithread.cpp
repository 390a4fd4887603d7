#include "app/gguithread.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <atomic>

#include "foundation/gguiowner.h"

namespace {

// Guards the object's pointer against its destruction while another thread posts to it.
std::mutex s_instanceMutex;
gguiThread* s_instance = nullptr;
std::atomic<QThread*> s_guiThread{nullptr};

QEvent::Type taskEventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Counts the events handed to Qt's queue. Qt orders an event's making before its delivery
// and its deletion, but its own locks are invisible to the thread checker: the poster's
// release and the receiver's acquire on this counter show it that order, so that a report
// about posted work means a race of ours.
std::atomic<uint64_t> s_handedOver{0};

// Carries posted work; Qt deletes an event that is never delivered, and the work with it.
// Made by the posting thread, read and deleted by the GUI thread (or by whichever thread
// Qt destroys an undelivered event in).
class taskEvent final : public QEvent {
public:
    explicit taskEvent(std::unique_ptr<gguiTask> work) : QEvent(taskEventType()), task(std::move(work)) {
        s_handedOver.fetch_add(1, std::memory_order_release);
    }
    ~taskEvent() override { takeOver(); }
    // Called by the thread that reads or frees the event, before it touches the work.
    static void takeOver() { (void)s_handedOver.load(std::memory_order_acquire); }
    std::unique_ptr<gguiTask> task;
};

}  // namespace

// --- gguiCall

gguiCall::gguiCall(body work, std::shared_ptr<gguiOwner> owner, int cancelledAnswer)
    : m_body(std::move(work)), m_owner(std::move(owner)), m_cancelledAnswer(cancelledAnswer) {}

gguiCall::state gguiCall::currentState() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_state;
}

void gguiCall::cancel() {
    bool wasRunning = false;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_state == state::answered || m_state == state::cancelled) return;
        wasRunning = m_state == state::running;
        m_state = state::cancelled;
        m_answer = m_cancelledAnswer;
    }
    m_answered.notify_all();
    if (!wasRunning) return;
    if (gguiThread::isGuiThread()) {
        closeDialog();
    } else {
        gguiThread::post(makeGuiTask([self = shared_from_this()] { self->closeDialog(); }));
    }
}

void gguiCall::closeDialog() {
    if (m_dialog) m_dialog->done(QDialog::Rejected);
}

void gguiCall::runBody() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_state != state::queued) return;
        m_state = state::running;
    }
    int answer = m_cancelledAnswer;
    try {
        answer = m_body(*this);
    } catch (...) {
        // A failing body answers as if cancelled; nothing may escape into the event loop.
    }
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_state == state::running) {
            m_state = state::answered;
            m_answer = answer;
        }
    }
    m_answered.notify_all();
}

int gguiCall::waitForAnswer() {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_answered.wait(hold, [this] { return m_state == state::answered || m_state == state::cancelled; });
    return m_answer;
}

namespace {
const char windowOwnerProperty[] = "gguiOwner";
}  // namespace

void gmarkWindowOwner(QWidget& window, const gguiOwner* owner) {
    window.setProperty(windowOwnerProperty, QVariant::fromValue(reinterpret_cast<quintptr>(owner)));
}

const gguiOwner* gwindowOwner(const QWidget& window) {
    return reinterpret_cast<const gguiOwner*>(window.property(windowOwnerProperty).value<quintptr>());
}

int gguiCall::exec(QDialog& dialog) {
    // An owner that no longer runs (a station stopped, a connection lost or made anew
    // since the question was asked) gets no dialog at all.
    if (m_owner && !m_owner->stillRunning()) cancel();
    if (currentState() == state::cancelled) return m_cancelledAnswer;
    m_dialog = &dialog;
    gmarkWindowOwner(dialog, m_owner.get());
    QTimer poll;
    if (m_owner) {
        QObject::connect(&poll, &QTimer::timeout, [this] {
            if (!m_owner->stillRunning()) cancel();
        });
        poll.start(runningTestPeriodMs);
    }
    const int result = dialog.exec();
    m_dialog = nullptr;
    return currentState() == state::cancelled ? m_cancelledAnswer : result;
}

// --- gguiThread

gguiThread::gguiThread() {
    std::lock_guard<std::mutex> hold(s_instanceMutex);
    s_instance = this;
    s_guiThread.store(thread());
}

gguiThread::~gguiThread() {
    {
        std::lock_guard<std::mutex> hold(s_instanceMutex);
        if (s_instance == this) {
            s_instance = nullptr;
            s_guiThread.store(nullptr);
        }
    }
    cancelAll(takeCalls());
}

void gguiThread::refuseFromNow() {
    std::vector<std::weak_ptr<gguiCall>> calls;
    {
        std::lock_guard<std::mutex> hold(s_instanceMutex);
        if (s_instance) {
            s_instance->m_refusing = true;
            calls = s_instance->takeCalls();
        }
    }
    cancelAll(std::move(calls));
}

std::vector<std::weak_ptr<gguiCall>> gguiThread::takeCalls() {
    std::lock_guard<std::mutex> hold(m_callsMutex);
    return std::exchange(m_calls, {});
}

void gguiThread::cancelAll(std::vector<std::weak_ptr<gguiCall>> calls) {
    for (auto& weak : calls) {
        if (auto c = weak.lock()) c->cancel();
    }
}

gguiThread* gguiThread::instance() {
    std::lock_guard<std::mutex> hold(s_instanceMutex);
    return s_instance;
}

bool gguiThread::isGuiThread() {
    QThread* gui = s_guiThread.load();
    return gui && QThread::currentThread() == gui;
}

bool gguiThread::post(std::unique_ptr<gguiTask> task) {
    {
        std::lock_guard<std::mutex> hold(s_instanceMutex);
        if (s_instance && !s_instance->m_refusing) {
            QCoreApplication::postEvent(s_instance, new taskEvent(std::move(task)));
            return true;
        }
    }
    task.reset();  // outside the lock: freeing the payload may post again
    return false;
}

int gguiThread::call(gguiCall::body body, const std::shared_ptr<gguiOwner>& owner, int cancelledAnswer) {
    auto c = std::make_shared<gguiCall>(std::move(body), owner, cancelledAnswer);
    gguiOwner::hookId hook = 0;
    if (owner) {
        hook = owner->onCancel([weak = std::weak_ptr<gguiCall>(c)] {
            if (auto locked = weak.lock()) locked->cancel();
        });
    }
    bool inline_ = false;
    {
        std::lock_guard<std::mutex> hold(s_instanceMutex);
        if (!s_instance || s_instance->m_refusing) {
            c->cancel();
        } else {
            {
                std::lock_guard<std::mutex> holdCalls(s_instance->m_callsMutex);
                auto& calls = s_instance->m_calls;
                std::erase_if(calls, [](const std::weak_ptr<gguiCall>& w) { return w.expired(); });
                calls.push_back(c);
            }
            if (QThread::currentThread() == s_instance->thread()) {
                inline_ = true;
            } else {
                QCoreApplication::postEvent(s_instance, new taskEvent(makeGuiTask([c] { c->runBody(); })));
            }
        }
    }
    if (inline_) c->runBody();
    const int answer = c->waitForAnswer();
    if (owner && hook) owner->removeHook(hook);
    return answer;
}

bool gguiThread::event(QEvent* e) {
    taskEvent::takeOver();  // before the event's first field is read
    if (e->type() != taskEventType()) return QObject::event(e);
    auto* posted = static_cast<taskEvent*>(e);
    if (posted->task) {
        std::unique_ptr<gguiTask> task = std::move(posted->task);
        try {
            task->run();
        } catch (...) {
            // Posted work that fails is dropped; the event loop goes on.
        }
    }
    return true;
}
