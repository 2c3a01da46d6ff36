#include "HostOptions.h"

#include "AccessToken.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <algorithm>
#include <arpa/inet.h>
#include <limits>

namespace {

// HOST:PORT, with an IPv6 address in brackets or without; false with a message.
bool parseListen(const QString& text, QString* host, quint16* port, QString* error) {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    QString address = text.left(std::max<qsizetype>(colon, 0));
    if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
        address = address.mid(1, address.size() - 2);
    const QString portText = text.mid(colon + 1);
    bool ok = false;
    const qulonglong number = portText.toULongLong(&ok);
    if (colon <= 0 || address.isEmpty() || !ok) {
        *error = QStringLiteral("--listen needs HOST:PORT, not '%1'").arg(text);
        return false;
    }
    if (number > std::numeric_limits<quint16>::max()) {
        *error = QStringLiteral("--listen: port %1 is out of range (0 to %2)")
                     .arg(portText)
                     .arg(std::numeric_limits<quint16>::max());
        return false;
    }
    *host = address;
    *port = static_cast<quint16>(number);
    return true;
}

// A host name or an IP address, as it may stand before the port in a Host header.
bool isHostName(const QString& name) {
    if (name.contains(QLatin1Char(':'))) {
        QString address = name;
        if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
            address = address.mid(1, address.size() - 2);
        in6_addr parsed{};
        return inet_pton(AF_INET6, address.toLatin1().constData(), &parsed) == 1;
    }
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return hostName.match(name).hasMatch();
}

} // namespace

bool HostOptions::parse(const QStringList& arguments, QString* error) {
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption plugins(QStringLiteral("plugins"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption vca(QStringLiteral("vca-dir"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption timeout(QStringLiteral("timeout-ms"), QString(), QStringLiteral("N"));
    const QCommandLineOption listen(QStringLiteral("listen"), QString(),
                                    QStringLiteral("HOST:PORT"));
    const QCommandLineOption allowHost(QStringLiteral("allow-host"), QString(),
                                       QStringLiteral("NAME"));
    const QCommandLineOption token(QStringLiteral("token-file"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"));
    const QCommandLineOption noCheck(QStringLiteral("no-check"));
    const QCommandLineOption jsonOption(QStringLiteral("json"));
    parser.addOptions({help, version, plugins, vca, timeout, listen, allowHost, token,
                       verboseOption, noCheck, jsonOption});
    if (!parser.parse(QStringList{QStringLiteral("quenvar-host")} + arguments)) {
        *error =
            parser.unknownOptionNames().isEmpty()
                ? parser.errorText()
                : QStringLiteral("unknown option '%1'").arg(parser.unknownOptionNames().first());
        return false;
    }
    if (parser.isSet(help)) {
        mode = Mode::Help;
        return true;
    }
    if (parser.isSet(version)) {
        mode = Mode::Version;
        return true;
    }

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        *error = QStringLiteral("missing the mode, request, commands or serve");
        return false;
    }
    const QString modeName = positional.takeFirst();
    if (modeName == QStringLiteral("request")) {
        mode = Mode::Request;
    } else if (modeName == QStringLiteral("commands")) {
        mode = Mode::Commands;
    } else if (modeName == QStringLiteral("serve")) {
        mode = Mode::Serve;
    } else {
        *error = QStringLiteral("unknown mode '%1'").arg(modeName);
        return false;
    }

    pluginDir = parser.value(plugins);
    vcaDir = parser.value(vca);
    verbose = parser.isSet(verboseOption);
    if ((parser.isSet(plugins) && pluginDir.isEmpty()) || (parser.isSet(vca) && vcaDir.isEmpty())) {
        *error = QStringLiteral("a folder option needs a folder");
        return false;
    }

    const std::pair<const QCommandLineOption&, const char*> owners[] = {
        {timeout, "request"}, {noCheck, "request"}, {jsonOption, "commands"},
        {listen, "serve"},    {allowHost, "serve"}, {token, "serve"},
    };
    for (const auto& [option, owner] : owners) {
        if (parser.isSet(option) && modeName != QLatin1String(owner)) {
            *error = QStringLiteral("--%1 belongs to %2")
                         .arg(option.names().first(), QLatin1String(owner));
            return false;
        }
    }

    if (mode == Mode::Commands) {
        if (positional.size() > 1) {
            *error = QStringLiteral("too many arguments");
            return false;
        }
        command = positional.value(0);
        json = parser.isSet(jsonOption);
        return true;
    }

    if (mode == Mode::Request) {
        check = !parser.isSet(noCheck);
        if (parser.isSet(timeout)) {
            bool ok = false;
            timeoutMs = parser.value(timeout).toInt(&ok);
            if (!ok || timeoutMs <= 0) {
                *error = QStringLiteral("--timeout-ms needs a positive number of milliseconds, "
                                        "not '%1'")
                             .arg(parser.value(timeout));
                return false;
            }
        }
        if (positional.isEmpty() || positional.size() > 2) {
            *error = positional.isEmpty() ? QStringLiteral("missing the COMMAND")
                                          : QStringLiteral("too many arguments");
            return false;
        }
        command = positional.at(0);
        hasParams = positional.size() == 2;
        if (hasParams)
            paramsJson = positional.at(1).toUtf8();
        return true;
    }

    if (!positional.isEmpty()) {
        *error = QStringLiteral("serve takes no arguments");
        return false;
    }
    if (parser.isSet(listen) && !parseListen(parser.value(listen), &listenHost, &listenPort, error))
        return false;
    allowedHosts = parser.values(allowHost);
    for (const QString& name : std::as_const(allowedHosts)) {
        if (!isHostName(name)) {
            *error = QStringLiteral("--allow-host needs a host name or address without a port, "
                                    "not '%1'")
                         .arg(name);
            return false;
        }
    }
    tokenFile = parser.value(token);
    if (parser.isSet(token) && tokenFile.isEmpty()) {
        *error = QStringLiteral("--token-file needs a file");
        return false;
    }
    return true;
}

QString HostOptions::usage() {
    return QStringLiteral(R"(usage: quenvar-host request [OPTIONS] COMMAND [PARAMS_JSON]
       quenvar-host commands [--json] [NAME]
       quenvar-host serve [OPTIONS]

Loads the plugins of a folder and serves client requests to PluginQuenvar among them.
Each request goes to the plugin whose command catalogue lists its command, and its
parameter is checked against the catalogue first.

request   sends one request and prints the answer as one line of JSON,
          {"code":S,"handled":B,"message":S,"payload":P}, or {"answered":false};
          a request that fails the check is not sent, and one line on standard
          error says which field was wrong
commands  lists the commands with their fields; with NAME, that command's fields,
          types and allowed values, its answer and an example
serve     serves POST /api/request, GET /api/events?subscriber=ID (Server-Sent
          Events), GET /api/plugins, GET /api/commands and GET /api/openapi.json
          to requests with "Authorization: Bearer TOKEN"; prints "listening on
          http://HOST:PORT", then "token-file: FILE" with --token-file, or
          "token: TOKEN" when it made the token

Options:
  --plugins DIR       the plugin folder, which must hold PluginQuenvar (default: the
                      installed one, or in a build tree the plugins folder beside the
                      executable's folder)
  --vca-dir DIR       the simulated VCA plugin's data folder, which must exist; sets
                      VCASIM_DIR
  --verbose           the plugins' and the host's traces, each request as it comes and
                      is answered among them; sets KALBLOG_LEVEL to 5
  --timeout-ms N      request: how long to wait for the answer (default %1)
  --no-check          request: send the parameter as it is, unchecked, for a camera
                      whose firmware takes what the catalogue does not
  --json              commands: the catalogue's JSON, the shape of GET /api/commands
  --listen HOST:PORT  serve: where to listen (default 127.0.0.1:%2; port 0 picks a free
                      one)
  --allow-host NAME   serve: also serve requests whose Host is NAME:PORT (repeatable);
                      the loopback names and the listen address always are
  --token-file FILE   serve: the token in FILE, which only its owner may read; when
                      there is no FILE, serve makes the token and writes it there
  -h, --help          this text
  --version           the version and the commit it was built from

Environment:
  QUENVAR_HOST_TOKEN    serve's token: at least %3 characters of A-Z a-z 0-9 - . _ ~ + /,
                        optionally followed by =; without it or --token-file, serve
                        makes one
  KALBLOG_LEVEL         the logging level (default 2: failures; 5 adds traces)
  KALBLOG_FILE          append the log to this file instead of standard error (request
                        still shows its failures on standard error)
  KALBLOG_STDERR_LEVEL  with KALBLOG_FILE: also copy messages up to this level to
                        standard error (request sets 2 for itself)
  WENDREL_CA_FILE       a PEM file of certificate authorities to trust for cameras
  WENDREL_PINNED_CERTS  a PEM file of cameras' own certificates, each trusted at the
                        names and addresses it carries
  WENDREL_CAMERA_PINS   a file of "HOST[:PORT] sha256//BASE64" lines, each binding a
                        camera to the key of its certificate
  WENDREL_CONNECTIONS_PER_CAMERA
                        connections to one camera at most (default 6)
  WENDREL_TLS_INSECURE  1, true or yes: no certificate verification at all
  VCASIM_DIR            the simulated VCA plugin's data folder

Exit status:
  0  request: answered with code "0"; commands: listed; serve: stopped by SIGINT or
     SIGTERM
  2  a usage error, a request that failed the check or names an unknown command, or a
     start that failed: a port in use, a plugin folder that cannot be read or holds no
     PluginQuenvar, a --vca-dir that does not exist, a token or a token file refused
  3  request: nothing answered within --timeout-ms, or the request was dropped
  4  request: answered with another code than "0" (the answer is printed all the same)
)")
        .arg(DEFAULT_TIMEOUT_MS)
        .arg(DEFAULT_PORT)
        .arg(AccessToken::MIN_LENGTH);
}
