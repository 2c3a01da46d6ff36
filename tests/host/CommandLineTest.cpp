// quenvar-host and quenvar-camsim as processes, for what the process adds to what the other tests
// prove in this process: the command line, what they print, the token from the environment,
// signals and exit statuses.
#include "BuildPaths.h"
#include "EventLoopWait.h"
#include "QuenvarPluginIds.h"
#include "ServedHost.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString QUENVAR_ID = QStringLiteral(QUENVAR_PLUGIN_ID_TEXT);
const int WAIT_MS = 10000;

struct ToolRun {
    int exitCode = -1; // -1: it did not end by itself
    QString output;
    QString errors;
};

ToolRun run(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(BuildPaths::bin(program), arguments);
    ToolRun result;
    if (process.waitForFinished(WAIT_MS) && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    process.kill();
    process.waitForFinished();
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// A loopback port in use by a socket that lets others share it (SO_REUSEPORT): a tool that asks
// for the same would listen on it too.
class SharedPort {
public:
    SharedPort() {
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(fd, 1);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        number = QString::number(ntohs(address.sin_port));
    }
    ~SharedPort() { ::close(fd); }
    QString number;

private:
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

struct UsageCase {
    const char* name;
    const char* program;
    QStringList arguments; // BUSY stands for a port in use
    int status;
    // Status 2: what the last line of standard error holds (BUSY as above), and whether it ends
    // with a hint to --help, which a usage error's only line does. Otherwise: words that standard
    // output holds.
    const char* message;
    bool hint = true;
    const char* token = nullptr; // QUENVAR_HOST_TOKEN
};

void PrintTo(const UsageCase& c, std::ostream* out) {
    *out << c.name;
}

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, ExitsWithItsStatusAndSaysWhy) {
    const UsageCase& c = GetParam();
    const SharedPort busy;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (c.token)
        environment.insert("QUENVAR_HOST_TOKEN", c.token);
    const ToolRun result =
        run(c.program, QStringList(c.arguments).replaceInStrings("BUSY", busy.number), environment);
    EXPECT_EQ(result.exitCode, c.status) << qPrintable(result.errors);
    const QString message = QString(c.message).replace("BUSY", busy.number);
    if (c.status != 2) {
        for (const QString& word : message.split(' '))
            EXPECT_TRUE(result.output.contains(word)) << qPrintable(word);
        return;
    }
    EXPECT_TRUE(result.output.isEmpty()) << qPrintable(result.output);
    const QString last = result.errors.section('\n', -2, -2);
    EXPECT_TRUE(last.startsWith(c.program + QStringLiteral(": ")) && last.contains(message))
        << qPrintable(result.errors);
    EXPECT_EQ(last.endsWith(QStringLiteral(" (see %1 --help)").arg(c.program)), c.hint);
    EXPECT_TRUE(!c.hint || result.errors.count('\n') == 1) << qPrintable(result.errors);
    EXPECT_FALSE(c.token && *c.token && result.errors.contains(c.token));
}

const char HOST[] = "quenvar-host";
const char CAMSIM[] = "quenvar-camsim";

INSTANTIATE_TEST_SUITE_P(
    Tools, UsageTest,
    ::testing::Values(
        UsageCase{"NoMode", HOST, {}, 2, "missing the mode"},
        UsageCase{"UnknownMode", HOST, {"run"}, 2, "unknown mode 'run'"},
        UsageCase{"UnknownOption", HOST, {"request", "--bogus", "x"}, 2, "unknown option 'bogus'"},
        UsageCase{"NoCommand", HOST, {"request"}, 2, "missing the COMMAND"},
        UsageCase{"TooManyArguments", HOST, {"request", "x", "{}", "y"}, 2, "too many arguments"},
        // One JSON value of any kind, read as the one element of an array.
        UsageCase{"ParamsCut", HOST, {"request", "x", "{\"a\":"}, 2, "PARAMS_JSON is not JSON"},
        UsageCase{"ParamsBare", HOST, {"request", "x", "cam1"}, 2, "PARAMS_JSON is not JSON"},
        UsageCase{"ParamsBreakOut", HOST, {"request", "x", "1],[2"}, 2, "PARAMS_JSON is not JSON"},
        UsageCase{"ParamsBlank", HOST, {"request", "x", " "}, 2, "PARAMS_JSON is no JSON value"},
        UsageCase{"ParamsTwo",
                  HOST,
                  {"request", "x", "1,2"},
                  2,
                  "PARAMS_JSON is more than one JSON value"},
        UsageCase{"ZeroTimeout", HOST, {"request", "--timeout-ms", "0", "x"}, 2, "--timeout-ms"},
        UsageCase{"ServeOption",
                  HOST,
                  {"request", "--token-file", "t", "x"},
                  2,
                  "--token-file belongs to serve"},
        UsageCase{"RequestOption",
                  HOST,
                  {"serve", "--timeout-ms", "5"},
                  2,
                  "--timeout-ms belongs to request"},
        UsageCase{"ServeArgument", HOST, {"serve", "x"}, 2, "serve takes no arguments"},
        UsageCase{"AllowedHostWithPort",
                  HOST,
                  {"serve", "--allow-host", "console.test:8700"},
                  2,
                  "--allow-host needs a host name"},
        UsageCase{"AllowedHostPath", HOST, {"serve", "--allow-host", "a/b"}, 2, "--allow-host"},
        UsageCase{"NoTokenFile", HOST, {"serve", "--token-file", ""}, 2, "--token-file"},
        UsageCase{"ListenNoPort",
                  HOST,
                  {"serve", "--listen", "nowhere"},
                  2,
                  "--listen needs HOST:PORT, not 'nowhere'"},
        UsageCase{"PortOutOfRange",
                  HOST,
                  {"serve", "--listen", "127.0.0.1:65536"},
                  2,
                  "--listen: port 65536 is out of range (0 to 65535)"},
        UsageCase{"PortInUse",
                  HOST,
                  {"serve", "--listen", "127.0.0.1:BUSY"},
                  2,
                  "cannot listen on 127.0.0.1:BUSY: Address already in use",
                  false},
        UsageCase{"NoPluginFolder",
                  HOST,
                  {"request", "--plugins", "/nonexistent", "x"},
                  2,
                  "the plugin folder /nonexistent does not exist",
                  false},
        UsageCase{"NoPluginQuenvar",
                  HOST,
                  {"request", "--plugins", QUENVAR_TEST_PLUGIN_DIR, "x"},
                  2,
                  "no PluginQuenvar",
                  false},
        UsageCase{"NoVcaFolder",
                  HOST,
                  {"request", "--vca-dir", "/nonexistent", "x"},
                  2,
                  "the VCA data folder /nonexistent does not exist",
                  false},
        UsageCase{"EmptyToken", HOST, {"serve"}, 2, "QUENVAR_HOST_TOKEN", false, ""},
        UsageCase{"ShortToken", HOST, {"serve"}, 2, "QUENVAR_HOST_TOKEN", false, "fifteen-chars-x"},
        UsageCase{
            "TokenWithBlank", HOST, {"serve"}, 2, "QUENVAR_HOST_TOKEN", false, "sixteen chars xx"},
        // An unknown command the plugin drops: nothing answers, at once.
        UsageCase{"NotAnswered", HOST, {"request", "noSuchCommand"}, 3, "{\"answered\":false}"},
        UsageCase{"HostHelp",
                  HOST,
                  {"--help"},
                  0,
                  "--plugins --vca-dir --verbose --timeout-ms --listen --allow-host --token-file "
                  "QUENVAR_HOST_TOKEN KALBLOG_LEVEL KALBLOG_FILE WENDREL_CA_FILE "
                  "WENDREL_PINNED_CERTS WENDREL_TLS_INSECURE VCASIM_DIR Exit"},
        UsageCase{"CamsimUnknownOption", CAMSIM, {"--bogus"}, 2, "unknown option 'bogus'"},
        UsageCase{"CamsimArgument", CAMSIM, {"x"}, 2, "unexpected argument 'x'"},
        UsageCase{"CamsimPortOutOfRange",
                  CAMSIM,
                  {"--listen", "127.0.0.1:65536"},
                  2,
                  "--listen: port 65536 is out of range (0 to 65535)"},
        UsageCase{
            "CamsimAuth", CAMSIM, {"--auth", "ntlm"}, 2, "--auth needs none, basic or digest"},
        UsageCase{"CamsimPortInUse",
                  CAMSIM,
                  {"--listen", "127.0.0.1:BUSY"},
                  2,
                  "cannot listen on 127.0.0.1:BUSY: Address already in use",
                  false},
        UsageCase{"CamsimHelp",
                  CAMSIM,
                  {"--help"},
                  0,
                  "--listen --auth --user --pass --tls-cert --tls-key --log --fault --fault-status "
                  "--fault-delay-ms --fault-bytes environment Exit"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST(HostTokenTest, PrintsOnlyAMadeTokenAndWritesTheFile) {
    QTemporaryDir folder;
    QByteArrayList tokens;
    for (const QByteArray& given : {QByteArray(), QByteArray("given-token-0123456789")}) {
        SCOPED_TRACE(given.isNull() ? "made" : "given");
        const QString file = folder.filePath(given.isNull() ? "made" : "given");
        ServedHost serve;
        ASSERT_TRUE(serve.serve({"--token-file", file}, given)) << qPrintable(serve.errorOutput());
        QByteArray token = given;
        if (token.isNull()) {
            const QString line = serve.readLine(WAIT_MS);
            // 256 random bits, URL-safe.
            const QRegularExpressionMatch match =
                QRegularExpression("^token: ([A-Za-z0-9_-]{43})$").match(line);
            ASSERT_TRUE(match.hasMatch()) << qPrintable(line);
            token = match.captured(1).toLatin1();
        }
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), token + '\n');
        EXPECT_EQ(serve.get("/api/plugins", token).status, 200);
        EXPECT_EQ(serve.get("/api/plugins", ServedHost::TOKEN).status, 401);
        EXPECT_EQ(serve.stop(), 0) << qPrintable(serve.errorOutput());
        EXPECT_TRUE(serve.readLine(0).isNull());
        EXPECT_FALSE(!given.isNull() && serve.errorOutput().contains(given));
        tokens << token;
    }
    EXPECT_NE(tokens.first(), tokens.last());
}

TEST(HostSignalTest, ExitsWith0HoweverManySignalsComeWhileItStops) {
    const struct {
        const char* name;
        QList<int> numbers; // sent in turn
        bool once;          // or over and over until it has exited
    } rows[] = {
        {"one SIGTERM", {SIGTERM}, true},
        {"one SIGINT", {SIGINT}, true},
        {"SIGINT and SIGTERM until it exits", {SIGINT, SIGTERM}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ServedHost serve;
        ASSERT_TRUE(serve.serve()) << qPrintable(serve.errorOutput());
        // Work to end while the signals come: an open event stream.
        EventStream stream(serve, "S");
        ASSERT_TRUE(stream.waitFor(": subscribed"));
        const auto pid = static_cast<pid_t>(serve.processId());
        qsizetype sent = 0;
        // Until the process is gone: its id is 0 once it has been reaped.
        EXPECT_TRUE(runEventLoopUntil([&] {
            if (serve.processId() == 0)
                return true;
            if (!row.once || sent < row.numbers.size())
                ::kill(pid, row.numbers.at(sent++ % row.numbers.size()));
            return false;
        }));
        EXPECT_EQ(serve.stop(), 0) << qPrintable(serve.errorOutput());
    }
}

// Each plugin that cannot be used is named with the reason, at the default logging level; the
// request is answered without the VCA plugin, on one line, with exit status 0.
TEST(HostPluginFolderTest, SkipsPluginsItCannotUseAndAnswersWithoutTheVcaPlugin) {
    QTemporaryDir tree;
    const QDir dir(tree.path());
    ASSERT_TRUE(dir.mkpath("plugins"));
    // Where the plugins look for the build's shared libraries.
    ASSERT_TRUE(QFile::link(BuildPaths::lib(), dir.filePath("lib")));
    const QString plugins = dir.filePath("plugins");
    const QString quenvar = BuildPaths::plugins() + "/libPluginQuenvar.so";
    ASSERT_TRUE(QFile::copy(quenvar, plugins + "/libPluginQuenvar.so"));
    ASSERT_TRUE(QFile::copy(quenvar, plugins + "/libPluginQuenvarCopy.so"));
    for (const char* name : {"ForeignPlugin", "NoIdPlugin"}) {
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUENVAR_TEST_PLUGIN_DIR "/lib%1.so").arg(name),
                                QStringLiteral("%1/lib%2.so").arg(plugins, name)));
    }
    for (const char* name : {"libBroken.so", "README.txt"}) {
        QFile file(QDir(plugins).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("not a library") > 0);
    }

    const ToolRun result = run(
        HOST, {"request", "--plugins", plugins, "--verbose", "retrieveVcaRawRuleInfo", "\"cam1\""});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output.toStdString(),
              R"({"code":"-1","handled":false,"message":"","payload":{"camID":"","isJSON":false,)"
              R"("relayPath":"","rules":"<?xml version='1.0' encoding='UTF-8'?><Rules></Rules>"}})"
              "\n");
    // The host's failures without time, file and line, and without the loader's own words.
    QStringList warnings;
    for (const QString& line : result.errors.split('\n')) {
        if (line.contains(" [QuenvarHost] L2 "))
            warnings << line.section(' ', 5).section(" (", 0, 0);
    }
    EXPECT_EQ(
        warnings.join('\n').toStdString(),
        QStringList({"skipping libBroken.so: not a Qt plugin",
                     "skipping libForeignPlugin.so: its interface is "
                     "\"org.example.OtherHost.Interface\", not "
                     "\"com.MERIDOX.PluginServer.PluginInterface\"",
                     "skipping libNoIdPlugin.so: its metadata has no PluginID",
                     "skipping libPluginQuenvarCopy.so: PluginID " + QUENVAR_ID +
                         " is already loaded from libPluginQuenvar.so",
                     "cannot connect vcaMetadataChanged(const QString &) of plugin " +
                         QStringLiteral(QUENVAR_VCA_PLUGIN_ID_TEXT) + ": no plugin with that id"})
            .join('\n')
            .toStdString());
    EXPECT_TRUE(result.errors.contains("GetVCARules from " + QUENVAR_ID + ": no plugin serves it"))
        << qPrintable(result.errors);
}

} // namespace
