#pragma once
class QWidget;

namespace common {

// While an InputBlocker lives, keyboard and mouse input aimed at its window (and at the
// window's children) is dropped, as a disabled window would drop it. The loaders wait on
// their lines on the user-interface thread and keep processing events meanwhile: without
// this, clicks made during a write would be queued and replayed when the write ends.
// Other windows, such as a message box opened meanwhile, still take their input. The
// waits must process events without excluding input, so that it arrives while dropped;
// the blocker processes what is still pending once more when it ends.
class InputBlocker
{
public:
    explicit InputBlocker(QWidget *window);
    ~InputBlocker();
    InputBlocker(const InputBlocker &) = delete;
    InputBlocker &operator=(const InputBlocker &) = delete;

    // Whether input to this widget's window is being dropped now.
    static bool blocked(const QWidget *widget);

private:
    const QWidget *m_key;   // only compared, never used: the window may go first
};

}   // namespace common
