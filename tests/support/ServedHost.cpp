#include "ServedHost.h"

#include "BuildPaths.h"
#include "ClientRouter.h"
#include "EventLoopWait.h"
#include "HttpFront.h"
#include "PluginHost.h"
#include "PluginQuenvar.h"
#include "QuenvarPluginIds.h"
#include "RecordingPlugin.h"

#include <QPluginLoader>
#include <QRegularExpression>

#include <utility>

namespace {

// Longer than any answer may take: the front answers within its own wait.
const int READ_TIMEOUT_MS = static_cast<int>(FrontSettings().answerTimeout.count()) + 10000;

// The reply in data, when it is whole: its head and a body of its Content-Length.
bool parse(const QByteArray& data, ServedHost::Reply* reply) {
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    reply->head = data.left(end + 2);
    reply->status = reply->head.split(' ').value(1).toInt();
    reply->body = data.mid(end + 4);
    const QRegularExpressionMatch length =
        QRegularExpression("\r\nContent-Length: (\\d+)\r\n",
                           QRegularExpression::CaseInsensitiveOption)
            .match(QString::fromLatin1(reply->head));
    return length.hasMatch() && reply->body.size() >= length.captured(1).toLongLong();
}

} // namespace

// Destroyed in the reverse order.
struct ServedHost::Here {
    explicit Here(const HostSettings& settings)
        : host(settings) {}

    PluginHost host;
    std::unique_ptr<PluginQuenvar> plugin;
    std::unique_ptr<ClientRouter> router;
    std::unique_ptr<HttpFront> front;
};

ServedHost::ServedHost() = default;

ServedHost::~ServedHost() = default;

bool ServedHost::serve(const QStringList& arguments, const QByteArray& token,
                       QProcessEnvironment environment) {
    this->token = token;
    environment.remove(QStringLiteral("QUENVAR_HOST_TOKEN"));
    if (!token.isNull())
        environment.insert(QStringLiteral("QUENVAR_HOST_TOKEN"), QString::fromLatin1(token));
    return start(BuildPaths::bin("quenvar-host"),
                 QStringList{"serve", "--listen", "127.0.0.1:0"} + arguments, environment);
}

bool ServedHost::serve(const InProcess& settings) {
    token = TOKEN;
    qputenv("VCASIM_DIR", settings.vcaDir.toLocal8Bit());
    here = std::make_unique<Here>(settings.host);
    here->plugin = std::make_unique<PluginQuenvar>(settings.plugin);
    const QString quenvar = BuildPaths::plugins() + "/libPluginQuenvar.so";
    if (!here->host.addPlugin(here->plugin.get(), QPluginLoader(quenvar).metaData(), quenvar) ||
        !here->host.loadFile(BuildPaths::plugins() + "/libPluginVcaSim.so") ||
        (settings.testPlugin &&
         !here->host.addPlugin(settings.testPlugin,
                               {{"MetaData", QJsonObject{{"PluginID", "test"}}}}, "test")))
        return false;
    here->host.start();
    CommandCatalogue catalogue;
    catalogue.load(here->host.plugins());
    here->router = std::make_unique<ClientRouter>(
        here->host, std::move(catalogue),
        settings.testPlugin ? QStringLiteral("test") : QStringLiteral(QUENVAR_PLUGIN_ID_TEXT));
    here->front = std::make_unique<HttpFront>(here->host, *here->router, settings.front);
    QString error;
    return here->front->listen("127.0.0.1", 0, &error) &&
           here->front->start(
               FrontGate(token, QStringList{"127.0.0.1"} + settings.allowedHosts, port()), &error);
}

PluginHost& ServedHost::host() {
    return here->host;
}

void ServedHost::stopFront() {
    here->front->stop();
}

quint16 ServedHost::port() const {
    return here ? here->front->port() : ListeningProcess::port();
}

QByteArray ServedHost::message(const QByteArray& line, const QByteArrayList& fields,
                               const QByteArray& body) {
    QByteArray text = line + "\r\n" + fields.join("\r\n") + "\r\n";
    if (!body.isEmpty())
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

QByteArray ServedHost::request(const QString& command, const QVariant& params) {
    return QJsonDocument(
               QJsonObject{{"command", command}, {"params", QJsonValue::fromVariant(params)}})
        .toJson(QJsonDocument::Compact);
}

QByteArray ServedHost::posting(const QByteArray& body) const {
    return message("POST /api/request HTTP/1.1",
                   {hostField(), tokenField(), "Content-Type: application/json"}, body);
}

ServedHost::Reply ServedHost::exchange(const QByteArray& message) const {
    Connection connection(*this, message);
    Reply reply;
    // A camera played by this process answers in this event loop meanwhile.
    runEventLoopUntil(
        [&] {
            const bool ended = connection.closed();
            return parse(connection.read(), &reply) || ended;
        },
        READ_TIMEOUT_MS);
    return reply;
}

ServedHost::Reply ServedHost::get(const QByteArray& target, const QByteArray& withToken) const {
    return exchange(message("GET " + target + " HTTP/1.1",
                            {hostField(), "Authorization: Bearer " + withToken}));
}

Connection::Connection(const ServedHost& host, const QByteArray& message) {
    socket.connectToHost(QHostAddress::LocalHost, host.port());
    socket.write(message);
}

bool Connection::waitFor(const char* wanted) {
    return runEventLoopUntil([this, wanted] { return read().contains(wanted); });
}

EventStream::EventStream(const ServedHost& host, const QByteArray& subscriber)
    : Connection(host, ServedHost::message("GET /api/events?subscriber=" + subscriber + " HTTP/1.1",
                                           {host.hostField(), host.tokenField()})) {}

QList<EventStream::Event> EventStream::parse(const QByteArray& text) {
    QList<Event> events;
    Event event;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("id: "))
            event.id = line.mid(4);
        else if (line.startsWith("event: "))
            event.name = line.mid(7);
        else if (line.startsWith("data: "))
            event.data = QJsonDocument::fromJson(line.mid(6)).object();
        else if (line.isEmpty() && !event.id.isEmpty())
            events << std::exchange(event, {});
    }
    return events;
}
