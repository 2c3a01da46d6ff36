#include "CommandLineFront.h"

#include "ClientRouter.h"
#include "HostJson.h"
#include "PendingAnswer.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

void printLine(FILE* stream, const QByteArray& text) {
    const QByteArray line = text + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fflush(stream);
}

void leaveEventLoop() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), []() { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace

CommandLineFront::CommandLineFront(ClientRouter& router)
    : router(router) {}

int CommandLineFront::run(const QString& command, const QJsonValue& params, bool check,
                          int timeoutMs) {
    const RequestSenderInfo sender{QStringLiteral("cli"), QString()};
    const ClientRouter::Ticket ticket = router.accept(command, params, check, sender);
    if (ticket.verdict != ClientRouter::Verdict::Send) {
        printLine(stderr, QStringLiteral("quenvar-host: %1").arg(ticket.error).toLocal8Bit());
        return EXIT_REFUSED;
    }

    auto pending = PendingAnswer::create();
    pending->setListener(&leaveEventLoop);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &leaveEventLoop);
    deadline.start(timeoutMs);
    router.send(ticket, params, sender, pending->callback());
    if (pending->state() == PendingAnswer::State::Waiting)
        QCoreApplication::exec();
    pending->setListener(nullptr);
    router.finish(ticket, *pending);

    if (pending->state() != PendingAnswer::State::Answered) {
        printLine(stdout, HostJson::notAnswered());
        return EXIT_NOT_ANSWERED;
    }
    const ClientAnswer answer = pending->answer();
    printLine(stdout, HostJson::answer(answer));
    return answer.code == QLatin1String("0") ? EXIT_SUCCEEDED : EXIT_FAILED;
}
