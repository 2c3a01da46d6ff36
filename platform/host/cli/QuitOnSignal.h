#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Leaves the application's event loop on SIGINT or SIGTERM, so that serve shuts down cleanly.
// Further signals, also after this object is gone, change nothing: the process goes on shutting
// down and exits as it would have. SIGHUP calls onHangup in the event loop instead, once per
// signal, until one of the others came.
class QuitOnSignal : public QObject {
    Q_OBJECT

public:
    QuitOnSignal();
    void setOnHangup(std::function<void()> onHangup);
    ~QuitOnSignal() override;

    // Whether a signal came; one that came before the event loop ran makes exec() pointless.
    bool received() const { return signalled; }

private:
    QSocketNotifier* notifier = nullptr;
    bool signalled = false;
    std::function<void()> onHangup;
};
