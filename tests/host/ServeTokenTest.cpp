// quenvar-host serve's token, as a process: made and printed; given through the environment and
// never printed; read from its file, or made and written there, and then never printed; refused
// when the file may be read by anyone but its owner or holds no acceptable token. Besides: each
// request logged with --verbose, and the warning when serve listens beyond loopback.
#include "ServedHost.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct TokenCase {
    const char* name;
    const char* environment = nullptr; // QUENVAR_HOST_TOKEN
    bool tokenFile = false;            // serve --token-file FILE
    QByteArray content = {};           // FILE's; null: there is no FILE
    mode_t mode = 0600;
    QStringList arguments = {};
    // The start is refused with exit status 2 and this on standard error, FILE standing for it.
    const char* refusal = nullptr;
};

void PrintTo(const TokenCase& c, std::ostream* out) {
    *out << c.name;
}

class ServeTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ServeTokenTest, ServesWithItsTokenAndPrintsOnlyOneMadeWithoutAFile) {
    const TokenCase& c = GetParam();
    const QTemporaryDir folder;
    const QString path = folder.filePath("token");
    QFile file(path);
    if (!c.content.isNull()) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(c.content) == c.content.size());
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
    }
    ServedHost serve;
    const bool started =
        serve.serve((c.tokenFile ? QStringList{"--token-file", path} : QStringList()) + c.arguments,
                    c.environment);
    if (c.refusal) {
        EXPECT_FALSE(started);
        EXPECT_EQ(serve.stop(), 2);
        EXPECT_TRUE(serve.errorOutput().contains(QString(c.refusal).replace("FILE", path)))
            << qPrintable(serve.errorOutput());
        return;
    }
    ASSERT_TRUE(started) << qPrintable(serve.errorOutput());
    QByteArray token = c.environment;
    if (c.tokenFile) {
        EXPECT_EQ(serve.readLine(10000), "token-file: " + path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        token = written.trimmed();
        EXPECT_EQ(written, c.content.isNull() ? token + '\n' : c.content);
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    } else if (!c.environment) {
        token = serve.readLine(10000).section(' ', 1).toLatin1();
    }
    // One made is 256 random bits, URL-safe.
    EXPECT_TRUE(!c.content.isNull() || c.environment ||
                QRegularExpression("^[A-Za-z0-9_-]{43}$").match(token).hasMatch())
        << token.constData();
    EXPECT_EQ(serve.get("/api/plugins", token).status, 200);
    EXPECT_EQ(serve.get("/api/plugins", ServedHost::TOKEN).status, 401);
    EXPECT_EQ(serve.stop(), 0);
    EXPECT_TRUE(serve.readLine(0).isNull());
    const QString errors = serve.errorOutput();
    EXPECT_FALSE(errors.contains(token));
    EXPECT_EQ(errors.contains(QRegularExpression("GET /api/plugins: 200 in \\d+ ms from "
                                                 "127\\.0\\.0\\.1:\\d+\n")),
              c.arguments.contains("--verbose"))
        << qPrintable(errors);
    EXPECT_EQ(errors.contains("quenvar-host: warning: listening on 0.0.0.0:"),
              c.arguments.contains("0.0.0.0:0"));
}

INSTANTIATE_TEST_SUITE_P(
    Serve, ServeTokenTest,
    ::testing::Values(
        TokenCase{"Made"},
        // As short as allowed, with every character a token may hold besides letters and digits.
        TokenCase{"Given", "g-._~+/012345678="},
        TokenCase{"MadeIntoItsFile", nullptr, true, {}, 0, {"--listen", "0.0.0.0:0"}},
        TokenCase{"ReadFromItsFile", nullptr, true, " 0123456789abcdef\n", 0600, {"--verbose"}},
        TokenCase{"FileReadableByGroup",
                  nullptr,
                  true,
                  "0123456789abcdef\n",
                  0640,
                  {},
                  "quenvar-host: FILE may be read or written by others (mode 0640)"},
        // 16 characters with its padding, 1 without.
        TokenCase{"FileTokenShortBeforePadding",
                  nullptr,
                  true,
                  "a===============\n",
                  0600,
                  {},
                  "quenvar-host: FILE: the token must be at least 16 characters long"},
        TokenCase{"FileAndEnvironment",
                  ServedHost::TOKEN,
                  true,
                  {},
                  0,
                  {},
                  "QUENVAR_HOST_TOKEN and --token-file each give the token"}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

} // namespace
