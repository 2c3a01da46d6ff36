// quenvar-host and quenvar-camsim as processes, for what the process adds to what the other tests
// prove in this process: the command line, what they print, the token from the environment,
// signals and exit statuses.
#include "BuildPaths.h"
#include "EventLoopWait.h"
#include "QuenvarPluginIds.h"
#include "ServedHost.h"
#include "ToolRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString QUENVAR_ID = QStringLiteral(QUENVAR_PLUGIN_ID_TEXT);
// A loopback port in use by a socket that lets others share it (SO_REUSEPORT): a tool that asks
// for the same would listen on it too.
struct SharedPort {
    SharedPort() {
        const int on = 1;
        sockaddr_in address{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
        socklen_t length = sizeof address;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(fd, 1);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        number = QString::number(ntohs(address.sin_port));
    }
    ~SharedPort() { ::close(fd); }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QString number;
};

struct UsageCase {
    const char* name;
    // "host" or "camsim" for the tool, then its arguments, separated by blanks; BUSY stands for a
    // port in use and MISSING for a path that does not exist.
    const char* line;
    // Exit status 2: what the last line of standard error holds after "TOOL: " (BUSY and MISSING
    // as above). Otherwise: words that standard output holds.
    const char* message;
    int status = 2;
    bool hint = true;            // the line ends with a hint to --help, and is the only one
    const char* token = nullptr; // QUENVAR_HOST_TOKEN
};

void PrintTo(const UsageCase& c, std::ostream* out) {
    *out << c.name;
}

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, ExitsWithItsStatusAndSaysWhy) {
    const UsageCase& c = GetParam();
    const SharedPort busy;
    const QTemporaryDir scratch;
    const auto fill = [&](const char* text) {
        return QString(text).replace("BUSY", busy.number).replace("MISSING", scratch.filePath("a"));
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (c.token)
        environment.insert("QUENVAR_HOST_TOKEN", c.token);
    QStringList arguments = fill(c.line).split(' ');
    const QString program = "quenvar-" + arguments.takeFirst();
    const ToolRun result = ToolRun::of(program, arguments, environment);
    EXPECT_EQ(result.exitCode, c.status) << qPrintable(result.errors);
    if (c.status != 2) {
        for (const QString& word : QString(c.message).split(' '))
            EXPECT_TRUE(result.output.contains(word)) << qPrintable(word);
        return;
    }
    EXPECT_TRUE(result.output.isEmpty()) << qPrintable(result.output);
    const QString last = result.errors.section('\n', -2, -2);
    EXPECT_TRUE(last.startsWith(program + ": " + fill(c.message))) << qPrintable(result.errors);
    EXPECT_EQ(last.endsWith(" (see " + program + " --help)"), c.hint);
    EXPECT_TRUE(!c.hint || result.errors.count('\n') == 1) << qPrintable(result.errors);
    EXPECT_FALSE(c.token && *c.token && result.errors.contains(c.token));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, UsageTest,
    ::testing::Values(
        UsageCase{"NoMode", "host", "missing the mode"},
        UsageCase{"UnknownMode", "host run", "unknown mode 'run'"},
        UsageCase{"UnknownOption", "host request --bogus x", "unknown option 'bogus'"},
        UsageCase{"NoCommand", "host request", "missing the COMMAND"},
        UsageCase{"TooManyArguments", "host request x {} y", "too many arguments"},
        // One JSON value of any kind, read as the one element of an array.
        UsageCase{"ParamsCut", "host request x {\"a\":", "PARAMS_JSON is not JSON"},
        UsageCase{"ParamsBare", "host request x cam1", "PARAMS_JSON is not JSON"},
        UsageCase{"ParamsBreakOut", "host request x 1],[2", "PARAMS_JSON is not JSON"},
        UsageCase{"ParamsBlank", "host request x \t", "PARAMS_JSON is no JSON value"},
        UsageCase{"ParamsTwo", "host request x 1,2", "PARAMS_JSON is more than one JSON value"},
        UsageCase{"ZeroTimeout", "host request --timeout-ms 0 x", "--timeout-ms needs a positive"},
        UsageCase{"ServeOption", "host request --token-file t x", "--token-file belongs to serve"},
        UsageCase{"CommandsOption", "host request --json x", "--json belongs to commands"},
        UsageCase{"RequestOnlyOption", "host commands --no-check", "--no-check belongs to request"},
        UsageCase{"RequestOption", "host serve --timeout-ms 5", "--timeout-ms belongs to request"},
        UsageCase{"ServeArgument", "host serve x", "serve takes no arguments"},
        UsageCase{"HostWithPort", "host serve --allow-host a.test:80", "--allow-host needs a host"},
        UsageCase{"HostWithPath", "host serve --allow-host a/b", "--allow-host needs a host"},
        UsageCase{"NoTokenFile", "host serve --token-file ", "--token-file needs a file"},
        UsageCase{"ListenNoPort", "host serve --listen nowhere", "--listen needs HOST:PORT"},
        UsageCase{"PortOutOfRange", "host serve --listen 127.0.0.1:65536",
                  "--listen: port 65536 is out of range (0 to 65535)"},
        UsageCase{"PortInUse", "host serve --listen 127.0.0.1:BUSY",
                  "cannot listen on 127.0.0.1:BUSY: Address already in use", 2, false},
        UsageCase{"NoPluginFolder", "host request --plugins MISSING x",
                  "the plugin folder MISSING does not exist", 2, false},
        UsageCase{"NoPluginQuenvar", "host request --plugins " QUENVAR_TEST_PLUGIN_DIR " x",
                  "no PluginQuenvar", 2, false},
        UsageCase{"NoVcaFolder", "host request --vca-dir MISSING x",
                  "the VCA data folder MISSING does not exist", 2, false},
        UsageCase{"TokenFileFolder", "host serve --token-file MISSING/token",
                  "cannot create a file beside MISSING/token: No such file", 2, false},
        UsageCase{"EmptyToken", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false, ""},
        UsageCase{"ShortToken", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false, "0123456789abcde"},
        UsageCase{"OnlyPadding", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false,
                  "================"},
        UsageCase{"ShortBeforePadding", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false,
                  "a==============="},
        UsageCase{"PaddingInside", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false,
                  "01234567=abcdefg"},
        UsageCase{"BlankInToken", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false,
                  "01234567 abcdefg"},
        UsageCase{"LineInToken", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false,
                  "0123456789abcdef\r\nX: y"},
        UsageCase{"QuoteInToken", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false,
                  "0123456789abcdef\""},
        UsageCase{"NonAsciiToken", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false,
                  "0123456789abcd\xc3\xa9"},
        // Refused at once, not after the answer's wait, and without a hint to --help.
        UsageCase{"UnknownCommand", "host request noSuchCommand",
                  "unknown command \"noSuchCommand\"; the commands are retrieveVcaRawRuleInfo, ", 2,
                  false},
        UsageCase{"UnknownCommandFields", "host commands stopPTZ",
                  "unknown command \"stopPTZ\"; the commands are retrieveVcaRawRuleInfo, ", 2,
                  false},
        UsageCase{"Commands", "host commands", "stopPTZMovement zoomRatio [useSSL] PARAMS_JSON", 0},
        UsageCase{"CommandFields", "host commands setPTZIdleAction",
                  "interval required an integer from 0 to 65535 \"interval\":45 payload\":null", 0},
        UsageCase{"CommandJson", "host commands --json areaZoom",
                  "{\"description\": \"name\":\"areaZoom\" \"exclusiveMinimum\":0", 0},
        UsageCase{"HostHelp", "host --help",
                  "--plugins --vca-dir --verbose --timeout-ms --no-check --json --listen "
                  "--allow-host --token-file "
                  "QUENVAR_HOST_TOKEN KALBLOG_LEVEL KALBLOG_FILE WENDREL_CA_FILE "
                  "WENDREL_PINNED_CERTS WENDREL_TLS_INSECURE VCASIM_DIR Exit",
                  0},
        UsageCase{"CamsimUnknownOption", "camsim --bogus", "unknown option 'bogus'"},
        UsageCase{"CamsimArgument", "camsim x", "unexpected argument 'x'"},
        UsageCase{"CamsimPortOutOfRange", "camsim --listen 127.0.0.1:65536",
                  "--listen: port 65536 is out of range (0 to 65535)"},
        UsageCase{"CamsimAuth", "camsim --auth ntlm", "--auth needs none, basic or digest"},
        UsageCase{"CamsimPortInUse", "camsim --listen 127.0.0.1:BUSY",
                  "cannot listen on 127.0.0.1:BUSY: Address already in use", 2, false},
        UsageCase{"CamsimHelp", "camsim --help",
                  "--listen --auth --user --pass --tls-cert --tls-key --log --fault --fault-status "
                  "--fault-delay-ms --fault-bytes environment Exit",
                  0}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// The host exits with 0 on SIGINT and SIGTERM over and over while it ends its work: an open
// event stream.
TEST(HostServeTest, StopsOnSignals) {
    ServedHost serve;
    ASSERT_TRUE(serve.serve()) << qPrintable(serve.errorOutput());
    EventStream stream(serve, "S");
    ASSERT_TRUE(stream.waitFor(": subscribed"));
    const auto pid = static_cast<pid_t>(serve.processId());
    int sent = 0;
    // Until the process is gone: its id is 0 once it has been reaped.
    EXPECT_TRUE(runEventLoopUntil([&] {
        return serve.processId() == 0 || (::kill(pid, ++sent % 2 ? SIGINT : SIGTERM), false);
    }));
    EXPECT_EQ(serve.stop(), 0) << qPrintable(serve.errorOutput());
}

// Each plugin that cannot be used is named with the reason, at the default logging level; the
// request, routed without a catalogue, is answered without the VCA plugin, on one line, with
// its failure code and exit status 4.
TEST(HostPluginFolderTest, SkipsPluginsItCannotUseAndAnswersWithoutTheVcaPlugin) {
    QTemporaryDir tree;
    const QDir plugins(tree.filePath("plugins"));
    ASSERT_TRUE(plugins.mkpath("."));
    // Where the plugins look for the build's shared libraries.
    ASSERT_TRUE(QFile::link(BuildPaths::lib(), tree.filePath("lib")));
    const QString from[] = {BuildPaths::plugins() + "/libPluginQuenvar.so",
                            BuildPaths::plugins() + "/libPluginQuenvar.so",
                            QUENVAR_TEST_PLUGIN_DIR "/libForeignPlugin.so",
                            QUENVAR_TEST_PLUGIN_DIR "/libNoIdPlugin.so"};
    const QString to[] = {"libPluginQuenvar.so", "libPluginQuenvarCopy.so", "libForeignPlugin.so",
                          "libNoIdPlugin.so"};
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(QFile::copy(from[i], plugins.filePath(to[i])));
    for (const char* name : {"libBroken.so", "README.txt"}) {
        QFile file(plugins.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("not a library") > 0);
    }

    const ToolRun result =
        ToolRun::of("quenvar-host", {"request", "--plugins", plugins.path(), "--verbose",
                                     "retrieveVcaRawRuleInfo", "\"cam1\""});
    EXPECT_EQ(result.exitCode, 4);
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
