// quenvar-camsim: a simulated PTZ camera for the demo and for end-to-end tests.
#include "CameraSimulator.h"
#include "CamsimOptions.h"
#include "QuenvarVersion.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <limits>

namespace {

const char DESCRIPTION[] = R"(A simulated PTZ camera speaking its CGI interface over HTTP(S).

The first line on standard output is "listening on http://HOST:PORT" (https with --tls-cert);
port 0 picks a free port.

Camera endpoints (authenticated with --auth, logged with --log):
  GET  /cgi-bin/admin/getparam.cgi?camctrl     camctrl_c0_idleaction_* as name='value' lines
  POST /cgi-bin/admin/setparam.cgi             sets them from a form body
  GET  /cgi-bin/camctrl/camctrl.cgi?getratio&getmaxratio      zoom=... and maxratio=... lines
       ...?x=X&y=Y&videosize=WxH&resolution=WxH&stretch=1     records the centring request
       ...?setptmode=nonblock&setratio=R                      sets the zoom (1 to maxratio)
       ...?vx=0&vy=0&vs=0&zoom=stop&zs=0&auto=stop            counts a stop
       ...?ptztrack=getCurrentType                            ptztrack_type=... line
       ...?ptztrack=track&name=N                              records N as the last preset
  POST /cgi-bin/camctrl/camctrl.cgi  ptztrack=setSmartTracking|setAutoTracking
  GET  /VCA/PTZAdv/PresetWithRule              JSON: PresetInfo entries with Name and HasRule
  Any other path answers 404 with a text body.

Request log (--log FILE): one line per authenticated camera request,
  METHOD<TAB>TARGET<TAB>BODY
where TARGET is the request target as received (path, and "?" and the raw query if any) and
BODY has backslash, LF, CR and TAB escaped as \\, \n, \r and \t. Credentials are never logged.

Test control (no authentication, never logged):
  GET  /_sim/state    the camera state as JSON: zoom, maxratio, idleEnable, idleType,
                      idleInterval, trackingType, lastPreset, stopCount,
                      center {x, y, videosize, resolution}
  POST /_sim/fault    form body mode=none|status|delay|close|oversize [status=N] [delayMs=N]
                      [bytes=N]; replaces the current fault, unnamed values take their defaults

Faults (after authentication and logging, for every camera request; --fault and --fault-*
set the one at start, /_sim/fault changes it):
  status    answer with status N (default %1) and a short text body
  delay     wait N ms (default %2), then answer normally
  close     send the headers and part of the body, then close the connection
  oversize  answer a body of N bytes (default %3))";

const char EPILOGUE[] = R"(
It reads no environment variables.

Exit status: 2 for a usage error or when it cannot start (a port in use, a certificate or key
that cannot be loaded, a log file that cannot be opened); otherwise it serves until it is ended
by a signal.
)";

const int EXIT_USAGE = 2;

void print(std::ostream& stream, const QString& text) {
    stream << text.toStdString() << std::flush;
}

bool fail(const QString& message) {
    print(std::cerr, QStringLiteral("quenvar-camsim: %1\n").arg(message));
    return false;
}

bool usageError(const QString& message) {
    return fail(QStringLiteral("%1 (see quenvar-camsim --help)").arg(message));
}

bool parseListen(const QString& listen, CamsimOptions* options) {
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const qulonglong port = colon < 0 ? 0 : listen.mid(colon + 1).toULongLong(&portOk);
    if (!portOk)
        return usageError(QStringLiteral("--listen needs HOST:PORT, not '%1'").arg(listen));
    if (port > std::numeric_limits<quint16>::max())
        return usageError(QStringLiteral("--listen: port %1 is out of range (0 to %2)")
                              .arg(port)
                              .arg(std::numeric_limits<quint16>::max()));
    QString host = listen.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    options->host = host.toStdString();
    options->port = static_cast<int>(port);
    return true;
}

bool parseNumber(const QCommandLineParser& parser, const QString& name, long long* value) {
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    *value = parser.value(name).toLongLong(&ok);
    return ok && *value >= 0
               ? true
               : usageError(
                     QStringLiteral("--%1 needs a number, not '%2'").arg(name, parser.value(name)));
}

bool applyOptions(const QCommandLineParser& parser, CamsimOptions* options) {
    if (!parseListen(parser.value(QStringLiteral("listen")), options))
        return false;
    if (!CamsimAuth::parseScheme(parser.value(QStringLiteral("auth")).toStdString(),
                                 &options->auth))
        return usageError(QStringLiteral("--auth needs none, basic or digest"));
    options->user = parser.value(QStringLiteral("user")).toStdString();
    options->password = parser.value(QStringLiteral("pass")).toStdString();
    options->tlsCert = parser.value(QStringLiteral("tls-cert")).toStdString();
    options->tlsKey = parser.value(QStringLiteral("tls-key")).toStdString();
    if (options->tlsCert.empty() != options->tlsKey.empty())
        return usageError(QStringLiteral("--tls-cert and --tls-key go together"));
    options->logFile = parser.value(QStringLiteral("log")).toStdString();

    CamsimFault& fault = options->fault;
    if (!CamsimFault::parseMode(parser.value(QStringLiteral("fault")).toStdString(), &fault.mode))
        return usageError(QStringLiteral("--fault needs none, status, delay, close or oversize"));
    long long status = fault.status;
    long long delayMs = fault.delayMs;
    if (!parseNumber(parser, QStringLiteral("fault-status"), &status) ||
        !parseNumber(parser, QStringLiteral("fault-delay-ms"), &delayMs) ||
        !parseNumber(parser, QStringLiteral("fault-bytes"), &fault.bytes))
        return false;
    if (status < 200 || status > 599)
        return usageError(QStringLiteral("--fault-status needs a status from 200 to 599"));
    fault.status = static_cast<int>(status);
    fault.delayMs = static_cast<int>(std::min<long long>(delayMs, 24LL * 3600 * 1000));
    return true;
}

enum class Parsed { Run, Help, UsageError };

Parsed parseOptions(const QStringList& arguments, CamsimOptions* options) {
    QCommandLineParser parser;
    const CamsimFault defaults;
    parser.setApplicationDescription(QString::fromUtf8(DESCRIPTION)
                                         .arg(defaults.status)
                                         .arg(defaults.delayMs)
                                         .arg(defaults.bytes));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("This text."));
    const QCommandLineOption version(
        QStringLiteral("version"), QStringLiteral("The version and the commit it was built from."));
    parser.addOptions({
        help,
        version,
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1:0)."),
         QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:0")},
        {QStringLiteral("auth"), QStringLiteral("none, basic or digest (default none)."),
         QStringLiteral("SCHEME"), QStringLiteral("none")},
        {QStringLiteral("user"), QStringLiteral("User name (default admin)."), QStringLiteral("U"),
         QStringLiteral("admin")},
        {QStringLiteral("pass"), QStringLiteral("Password (default admin)."), QStringLiteral("P"),
         QStringLiteral("admin")},
        {QStringLiteral("tls-cert"), QStringLiteral("PEM certificate: serve HTTPS."),
         QStringLiteral("F")},
        {QStringLiteral("tls-key"), QStringLiteral("PEM private key of --tls-cert."),
         QStringLiteral("F")},
        {QStringLiteral("log"), QStringLiteral("Append the request log to this file."),
         QStringLiteral("FILE")},
        {QStringLiteral("fault"), QStringLiteral("none, status, delay, close or oversize."),
         QStringLiteral("MODE"), QStringLiteral("none")},
        {QStringLiteral("fault-status"), QStringLiteral("Status of the status fault."),
         QStringLiteral("N")},
        {QStringLiteral("fault-delay-ms"), QStringLiteral("Wait of the delay fault."),
         QStringLiteral("N")},
        {QStringLiteral("fault-bytes"), QStringLiteral("Body length of the oversize fault."),
         QStringLiteral("N")},
    });
    if (!parser.parse(arguments)) {
        usageError(
            parser.unknownOptionNames().isEmpty()
                ? parser.errorText()
                : QStringLiteral("unknown option '%1'").arg(parser.unknownOptionNames().first()));
        return Parsed::UsageError;
    }
    if (parser.isSet(help)) {
        print(std::cout, parser.helpText() + QString::fromUtf8(EPILOGUE));
        return Parsed::Help;
    }
    if (parser.isSet(version)) {
        print(std::cout,
              QStringLiteral("quenvar-camsim %1\n").arg(QStringLiteral(QUENVAR_VERSION)));
        return Parsed::Help;
    }
    if (!parser.positionalArguments().isEmpty()) {
        usageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
        return Parsed::UsageError;
    }
    return applyOptions(parser, options) ? Parsed::Run : Parsed::UsageError;
}

} // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
    // A client that goes away mid-answer must not end the simulator.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quenvar-camsim"));
    CamsimOptions options;
    switch (parseOptions(QCoreApplication::arguments(), &options)) {
    case Parsed::Run:
        break;
    case Parsed::Help:
        return 0;
    case Parsed::UsageError:
        return EXIT_USAGE;
    }

    CameraSimulator simulator(options);
    std::string error;
    if (!simulator.bind(&error)) {
        fail(QString::fromStdString(error));
        return EXIT_USAGE;
    }
    std::cout << "listening on " << simulator.url() << std::endl;
    simulator.run();
    return 0;
}
