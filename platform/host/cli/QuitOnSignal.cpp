#include "QuitOnSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A signal handler may only write to a descriptor; the event loop reads the other end.
int signalPipe[2] = {-1, -1};

// The signal's number goes through the pair as one byte.
void onSignal(int number) {
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

QuitOnSignal::QuitOnSignal() {
    // Non-blocking: a burst of signals that fills the pair must not block the handler.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this]() {
        char bytes[64];
        const ssize_t got = ::read(signalPipe[1], bytes, sizeof bytes);
        for (ssize_t i = 0; i < got && !signalled; ++i) {
            if (bytes[i] != SIGHUP) {
                signalled = true;
                QCoreApplication::quit();
            } else if (onHangup) {
                onHangup();
            }
        }
    });
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void QuitOnSignal::setOnHangup(std::function<void()> onHangup) {
    this->onHangup = std::move(onHangup);
}

QuitOnSignal::~QuitOnSignal() {
    // Not the default action: a signal during the rest of the shutdown would end the process
    // with its status.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    delete notifier;
    notifier = nullptr;
    for (int& end : signalPipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}
