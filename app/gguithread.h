// The GUI thread's side of every hand-over from other threads. One gguiThread object lives
// in the GUI thread for the life of the application; through it any thread
//   - posts work to run there later (the poster goes on at once; work that never runs is
//     destroyed unrun, so whatever it holds is freed), and
//   - runs a call there and waits for its answer (a message box, a dialog). The wait ends
//     when the GUI thread answers, or at once when the caller's owner cancels; the dialog
//     then shown for the call is taken away. A call made in the GUI thread itself runs at
//     once in that thread, with the same cancelling.
#pragma once

#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QDialog;
class QWidget;
class gguiOwner;

// The owner a window is shown for, kept on the window: a dialog shown for a call carries
// its call's owner, so that the program can tell whose prompt a window is. Null for a
// window shown for nobody in particular.
void gmarkWindowOwner(QWidget& window, const gguiOwner* owner);
const gguiOwner* gwindowOwner(const QWidget& window);

// Work posted to the GUI thread.
class gguiTask {
public:
    virtual ~gguiTask() = default;
    virtual void run() = 0;
};

// A task made of a callable; what the callable holds is freed with it.
template <class F>
class gguiFunctionTask final : public gguiTask {
public:
    explicit gguiFunctionTask(F f) : m_f(std::move(f)) {}
    void run() override { m_f(); }

private:
    F m_f;
};

template <class F>
std::unique_ptr<gguiTask> makeGuiTask(F f) {
    return std::make_unique<gguiFunctionTask<F>>(std::move(f));
}

// One call run in the GUI thread for a waiting thread. The body gets the call so that it
// can show its dialog through exec(), which takes the dialog away when the call is
// cancelled.
class gguiCall : public std::enable_shared_from_this<gguiCall> {
public:
    enum class state { queued, running, answered, cancelled };
    using body = std::function<int(gguiCall&)>;

    // How often the owner's running test is asked while a dialog shows.
    static constexpr int runningTestPeriodMs = 500;

    gguiCall(body work, std::shared_ptr<gguiOwner> owner, int cancelledAnswer);

    // GUI thread, inside the body: runs the dialog modally and answers its result, or the
    // cancelled answer when the call was cancelled before or while it showed.
    int exec(QDialog& dialog);

    // Any thread: ends the wait with the cancelled answer; a dialog showing goes away.
    void cancel();
    state currentState() const;
    int cancelledAnswer() const { return m_cancelledAnswer; }

private:
    friend class gguiThread;
    void runBody();       // GUI thread
    int waitForAnswer();  // the asking thread
    void closeDialog();   // GUI thread

    body m_body;
    std::shared_ptr<gguiOwner> m_owner;
    const int m_cancelledAnswer;
    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    state m_state = state::queued;
    int m_answer = 0;
    QPointer<QDialog> m_dialog;  // GUI thread only
};

class gguiThread : public QObject {
public:
    // Made once, in the GUI thread, before any other thread needs it; at its destruction
    // every call still waiting is cancelled and posted work is destroyed unrun.
    gguiThread();
    ~gguiThread() override;

    // The object, or null before it is made and after it is gone.
    static gguiThread* instance();
    // Whether the calling thread is the GUI thread (false while there is no object).
    static bool isGuiThread();

    // Posts work to the GUI thread; false when there is no GUI thread, and the work is
    // then destroyed unrun before the call returns.
    static bool post(std::unique_ptr<gguiTask> task);

    // Runs the body in the GUI thread and answers its result; the calling thread waits.
    // The cancelled answer when the owner (may be null) cancels first, or when there is no
    // GUI thread.
    static int call(gguiCall::body body, const std::shared_ptr<gguiOwner>& owner, int cancelledAnswer);

    // The GUI thread answers no more (its display has gone and the program ends without
    // another event loop): every call waiting is cancelled, and from now on a call is
    // answered as cancelled at once, without its body, and posted work is destroyed unrun.
    // Any thread; for the rest of the object's life.
    static void refuseFromNow();

protected:
    bool event(QEvent* e) override;

private:
    // The calls registered as waiting, taken out of the list.
    std::vector<std::weak_ptr<gguiCall>> takeCalls();
    // Cancels the calls; called outside every lock, as a cancel in the GUI thread takes a
    // showing dialog away.
    static void cancelAll(std::vector<std::weak_ptr<gguiCall>> calls);

    std::mutex m_callsMutex;
    std::vector<std::weak_ptr<gguiCall>> m_calls;
    bool m_refusing = false;  // under the instance's mutex
};
