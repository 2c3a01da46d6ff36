// quenvar-host: loads the plugins of a folder and serves client requests to them from the command
// line (request) or over HTTP (serve), checked against their command catalogues, which it also
// lists (commands).
#include "AccessToken.h"
#include "ClientRouter.h"
#include "CommandLineFront.h"
#include "CommandListing.h"
#include "FrontGate.h"
#include "HostJson.h"
#include "HostOptions.h"
#include "HttpFront.h"
#include "KalbLogClient.h"
#include "PluginHost.h"
#include "QuenvarPluginIds.h"
#include "QuenvarVersion.h"
#include "QuitOnSignal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

const QString QUENVAR_PLUGIN_ID = QStringLiteral(QUENVAR_PLUGIN_ID_TEXT);
// Usage errors and failures to start alike.
const int EXIT_USAGE = 2;
const char TOKEN_VARIABLE[] = "QUENVAR_HOST_TOKEN";
const char STDERR_LEVEL[] = "KALBLOG_STDERR_LEVEL";

void print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

int fail(const QString& message) {
    print(stderr, QStringLiteral("quenvar-host: %1\n").arg(message));
    return EXIT_USAGE;
}

int usageError(const QString& message) {
    return fail(QStringLiteral("%1 (see quenvar-host --help)").arg(message));
}

// The token of serve, and whether it was made here: printed, or written to the token file.
struct ServeToken {
    QByteArray value;
    bool made = false;
};

// From the environment, from the token file when there is one, or made for the run.
bool takeToken(const HostOptions& options, ServeToken* token, QString* error) {
    if (!qEnvironmentVariableIsSet(TOKEN_VARIABLE)) {
        if (!options.tokenFile.isEmpty() && QFileInfo::exists(options.tokenFile))
            return AccessToken::readFile(options.tokenFile, &token->value, error);
        *token = ServeToken{AccessToken::generate(), true};
        return true;
    }
    *token = ServeToken{qgetenv(TOKEN_VARIABLE), false};
    // The plugins and anything they start need not see it.
    qunsetenv(TOKEN_VARIABLE);
    if (AccessToken::acceptable(token->value, error))
        return true;
    *error = QStringLiteral("%1: %2").arg(QLatin1String(TOKEN_VARIABLE), *error);
    return false;
}

// How the front's own address appears in a URL and a Host header.
QString urlHost(const QString& address) {
    return address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']')
                                              : address;
}

int serve(PluginHost& host, ClientRouter& router, const HostOptions& options,
          const ServeToken& token, QuitOnSignal& quitOnSignal) {
    quitOnSignal.setOnHangup([&host, &router] {
        host.reload();
        router.reloadCatalogue();
    });
    HttpFront front(host, router);
    QString error;
    const bool writeToken = token.made && !options.tokenFile.isEmpty();
    const bool started =
        front.listen(options.listenHost, options.listenPort, &error) &&
        (!writeToken || AccessToken::writeFile(options.tokenFile, token.value, &error)) &&
        front.start(FrontGate(token.value, QStringList{options.listenHost} + options.allowedHosts,
                              front.port()),
                    &error);
    if (!started)
        return fail(error);
    const QString address =
        QStringLiteral("%1:%2").arg(urlHost(options.listenHost)).arg(front.port());
    print(stdout, QStringLiteral("listening on http://%1\n").arg(address));
    // A service's standard output goes to its journal, which others may read.
    if (!options.tokenFile.isEmpty())
        print(stdout, QStringLiteral("token-file: %1\n").arg(options.tokenFile));
    else if (token.made)
        print(stdout, QStringLiteral("token: %1\n").arg(QString::fromLatin1(token.value)));
    if (!front.isLoopback())
        print(stderr, QStringLiteral("quenvar-host: warning: listening on %1, beyond this "
                                     "machine: the token and the answers travel unencrypted\n")
                          .arg(address));
    if (!quitOnSignal.received())
        QCoreApplication::exec();
    front.stop();
    return 0;
}

int listCommands(const CommandCatalogue& catalogue, const HostOptions& options,
                 const QString& pluginDir) {
    if (catalogue.names().isEmpty())
        return fail(QStringLiteral("no plugin in the plugin folder %1 has a command catalogue")
                        .arg(pluginDir));
    const CommandCatalogue::Command* command = catalogue.find(options.command);
    if (!options.command.isEmpty() && !command)
        return fail(catalogue.unknown(options.command));
    if (options.json)
        print(stdout, QString::fromUtf8(QJsonDocument(command ? command->entry : catalogue.toJson())
                                            .toJson(QJsonDocument::Compact)) +
                          QLatin1Char('\n'));
    else
        print(stdout,
              command ? CommandListing::details(command->entry) : CommandListing::table(catalogue));
    return 0;
}

// Installed, the plugin folder is where CMake installs it; in the build tree, build/plugins.
QString defaultPluginDir() {
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString installed = bin.filePath(QStringLiteral(QUENVAR_INSTALLED_PLUGIN_DIR));
    return QDir::cleanPath(
        QFileInfo::exists(installed) ? installed : bin.filePath(QStringLiteral("../plugins")));
}

} // namespace

int main(int argc, char** argv) {
    // A client that goes away mid-answer must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);

    HostOptions options;
    QString error;
    if (!options.parse(QCoreApplication::arguments().mid(1), &error))
        return usageError(error);
    if (options.mode == HostOptions::Mode::Help) {
        print(stdout, HostOptions::usage());
        return 0;
    }
    if (options.mode == HostOptions::Mode::Version) {
        print(stdout, QStringLiteral("quenvar-host %1\n").arg(QLatin1String(QUENVAR_VERSION)));
        return 0;
    }
    // From here on, serve ends cleanly on SIGINT and SIGTERM, however many come.
    std::unique_ptr<QuitOnSignal> quitOnSignal;
    ServeToken token;
    if (options.mode == HostOptions::Mode::Serve) {
        quitOnSignal = std::make_unique<QuitOnSignal>();
        if (qEnvironmentVariableIsSet(TOKEN_VARIABLE) && !options.tokenFile.isEmpty())
            return usageError(QStringLiteral("%1 and --token-file each give the token; use one")
                                  .arg(QLatin1String(TOKEN_VARIABLE)));
        if (!takeToken(options, &token, &error))
            return fail(error);
    }
    QJsonValue params(QJsonValue::Undefined);
    if (options.hasParams && !HostJson::parseValue(options.paramsJson, &params, &error))
        return usageError(QStringLiteral("PARAMS_JSON is %1").arg(error));

    // The logging library reads its settings when first used, which loading the plugins does.
    if (options.verbose)
        qputenv("KALBLOG_LEVEL", "5");
    // request owns its process: its failures show where it was run, whatever KALBLOG_FILE says.
    if (options.mode == HostOptions::Mode::Request && !qEnvironmentVariableIsSet(STDERR_LEVEL))
        qputenv(STDERR_LEVEL, QByteArray::number(KalbLogClient::Failure));
    if (!options.vcaDir.isEmpty()) {
        // The simulated VCA plugin would make it, and then answer every rule request with
        // 80000404.
        if (!QFileInfo(options.vcaDir).isDir())
            return fail(
                QStringLiteral("the VCA data folder %1 does not exist").arg(options.vcaDir));
        qputenv("VCASIM_DIR", QDir(options.vcaDir).absolutePath().toLocal8Bit());
    }
    const QString pluginDir = options.pluginDir.isEmpty() ? defaultPluginDir() : options.pluginDir;

    PluginHost host;
    if (!host.loadFolder(pluginDir, &error))
        return fail(error);
    const auto quenvar = host.plugin(QUENVAR_PLUGIN_ID);
    if (!quenvar)
        return fail(QStringLiteral("no PluginQuenvar (PluginID %1) in the plugin folder %2")
                        .arg(QUENVAR_PLUGIN_ID, pluginDir));
    CommandCatalogue catalogue;
    catalogue.load(host.plugins());
    if (options.mode == HostOptions::Mode::Commands)
        return listCommands(catalogue, options, pluginDir);
    host.start();

    ClientRouter router(host, std::move(catalogue), QUENVAR_PLUGIN_ID);
    if (options.mode == HostOptions::Mode::Serve)
        return serve(host, router, options, token, *quitOnSignal);
    return CommandLineFront(router).run(options.command, params, options.check, options.timeoutMs);
}
