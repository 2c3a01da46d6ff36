#pragma once

#include "CommandCatalogue.h"
#include "PluginFramework.h"

#include <QJsonValue>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

class PendingAnswer;
class PluginHost;

// Where the fronts hand in their clients' requests. A command goes to the plugin whose catalogue
// lists it, its parameter checked against the catalogue first unless the caller says otherwise;
// a command that no catalogue lists goes unchecked to the default plugin when that plugin has no
// catalogue, and is refused otherwise. Each request is traced as it arrives and as it ends
// (command, sender, code, time taken), never with its parameter, which holds passwords. Usable
// from any thread; the catalogue is read anew after the plugins are reloaded.
class ClientRouter {
public:
    enum class Verdict { Send, UnknownCommand, InvalidParams };

    // What accept() made of one request.
    struct Ticket {
        Verdict verdict = Verdict::Send;
        QString error;    // a refusal's message for the caller
        QString field;    // the field that failed the check, "params.port"
        QString pluginId; // the plugin it goes to, whichever instance is loaded when it is sent
        QString command;
        quint64 id = 0;
        std::chrono::steady_clock::time_point arrived;
    };

    ClientRouter(const PluginHost& host, CommandCatalogue catalogue,
                 const QString& defaultPluginId);

    Ticket accept(const QString& command, const QJsonValue& params, bool check,
                  const RequestSenderInfo& sender);
    // Hands a request that accept() let through to its plugin, or drops it unanswered when a
    // reload left none.
    void send(const Ticket& ticket, const QJsonValue& params, const RequestSenderInfo& sender,
              ResponseCallback callback) const;
    // Traces how the request ended: its answer's code, or that nothing answered.
    void finish(const Ticket& ticket, const PendingAnswer& pending) const;

    // The catalogue as loaded now; a request keeps the one it was checked against.
    std::shared_ptr<const CommandCatalogue> catalogue() const;
    // Reads the catalogues of the plugins loaded now: after PluginHost::reload().
    void reloadCatalogue();

private:
    const PluginHost& host;
    mutable std::mutex catalogueMutex;
    std::shared_ptr<const CommandCatalogue> commands;
    const QString defaultPluginId;
    std::atomic<quint64> lastId{0};
};
