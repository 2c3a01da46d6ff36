/*
 * Decides where each client request goes, hands it to that plugin, and traces how it ended; a
 * front calls accept() first, send() only with a ticket accept() let through, then finish() once
 * the answer came or the wait ended. accept() works on one snapshot of the catalogue, which
 * reloadCatalogue() may replace at any time under the mutex. The ticket carries what send() and
 * finish() need later: target plugin, command, id and arrival time.
 */
#include "ClientRouter.h"

#include "HostJson.h"
#include "HostLog.h"
#include "LogText.h"
#include "PendingAnswer.h"
#include "PluginHost.h"
#include "SchemaChecker.h"

namespace {

// The duration is truncated to whole milliseconds, so 1.9 ms is reported as 1.
qint64 millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// With an empty address only the sender's id is shown; otherwise the id and the address, separated
// by one space.
QString senderText(const RequestSenderInfo& sender) {
    return sender.address.isEmpty() ? sender.senderId
                                    : sender.senderId + QLatin1Char(' ') + sender.address;
}

// Only the ticket's id and command go into the line, never a parameter, so callers can trace at
// any stage.
void trace(const ClientRouter::Ticket& ticket, const QString& what) {
    hostLog().print(KalbLogClient::Trace, __FILE__, __LINE__,
                    QStringLiteral("request %1 %2 %3")
                        .arg(ticket.id)
                        .arg(QString::fromLocal8Bit(LogText::of(ticket.command)), what));
}

} // namespace

ClientRouter::ClientRouter(const PluginHost& host, CommandCatalogue catalogue,
                           const QString& defaultPluginId)
    : host(host)
    , commands(std::make_shared<const CommandCatalogue>(std::move(catalogue)))
    , defaultPluginId(defaultPluginId) {}

// The lock covers only the copy of the pointer; the caller's copy keeps that catalogue alive even
// after a reload swaps in another.
std::shared_ptr<const CommandCatalogue> ClientRouter::catalogue() const {
    std::lock_guard<std::mutex> lock(catalogueMutex);
    return commands;
}

// The files are read outside the lock, so readers are not held up; only the swap is locked, and of
// two concurrent reloads the later swap wins.
void ClientRouter::reloadCatalogue() {
    auto reloaded = std::make_shared<CommandCatalogue>();
    reloaded->load(host.plugins());
    std::lock_guard<std::mutex> lock(catalogueMutex);
    commands = std::move(reloaded);
}

ClientRouter::Ticket ClientRouter::accept(const QString& command, const QJsonValue& params,
                                          bool check, const RequestSenderInfo& sender) {
    Ticket ticket;
    ticket.command = command;
    // Atomic increment: ids start at 1 and stay unique across threads.
    ticket.id = ++lastId;
    ticket.arrived = std::chrono::steady_clock::now();
    trace(ticket,
          QStringLiteral("from %1").arg(QString::fromLocal8Bit(LogText::of(senderText(sender)))));

    // One snapshot serves the lookup, the check and the refusal message, even if a reload swaps
    // the catalogue mid-request.
    const std::shared_ptr<const CommandCatalogue> current = catalogue();
    QString target;
    if (const CommandCatalogue::Command* listed = current->find(command)) {
        target = listed->pluginId;
        // With check off the failure is empty, so any listed command passes whatever its
        // parameter.
        const std::optional<SchemaChecker::Failure> failure =
            check ? SchemaChecker::check(listed->entry.value(QLatin1String("params")).toObject(),
                                         params, QStringLiteral("params"))
                  : std::nullopt;
        if (failure) {
            ticket.verdict = Verdict::InvalidParams;
            ticket.error = failure->message;
            ticket.field = failure->field;
            trace(ticket, QStringLiteral("refused: %1 failed the check")
                              .arg(QString::fromLocal8Bit(LogText::of(failure->field))));
            return ticket;
        }
    } else if (!current->describes(defaultPluginId)) {
        target = defaultPluginId;
    }
    // Through use(), which waits for a reload under way: the plugin is then found loaded anew.
    if (target.isEmpty() || !host.use(target, [](IPluginObjectBase&) {})) {
        ticket.verdict = Verdict::UnknownCommand;
        ticket.error = current->unknown(command);
        trace(ticket, QStringLiteral("refused: unknown command"));
        return ticket;
    }
    ticket.pluginId = target;
    return ticket;
}

void ClientRouter::send(const Ticket& ticket, const QJsonValue& params,
                        const RequestSenderInfo& sender, ResponseCallback callback) const {
    host.use(ticket.pluginId, [&](IPluginObjectBase& plugin) {
        plugin.Request(ticket.command, HostJson::parameter(params), sender, std::move(callback));
    });
}

void ClientRouter::finish(const Ticket& ticket, const PendingAnswer& pending) const {
    // Measured from accept(), so the time includes the check and the plugin's work.
    const qint64 elapsed = millisecondsSince(ticket.arrived);
    switch (pending.state()) {
    case PendingAnswer::State::Answered:
        trace(ticket, QStringLiteral("answered with code %1 after %2 ms")
                          .arg(QString::fromLocal8Bit(LogText::of(pending.answer().code)))
                          .arg(elapsed));
        break;
    case PendingAnswer::State::Abandoned:
        trace(ticket, QStringLiteral("dropped unanswered by its plugin after %1 ms").arg(elapsed));
        break;
    // Still waiting here means the front stopped waiting before any answer came.
    case PendingAnswer::State::Waiting:
        trace(ticket, QStringLiteral("not answered within %1 ms").arg(elapsed));
        break;
    }
}
