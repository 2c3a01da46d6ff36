// quenvar-host serve's token file: made when there is none, read when there is one, refused when
// anyone but its owner may read it or it holds no acceptable token; the token is never printed.
// Besides: a request logged with --verbose, and the warning when serve listens beyond loopback.
#include "ServedHost.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct TokenFileCase {
    const char* name;
    QByteArray content; // null: no file
    mode_t mode = 0600;
    QStringList arguments = {};
    // The start is refused with exit status 2 and this on standard error; FILE stands for the file.
    const char* refusal = nullptr;
    const char* environment = nullptr; // QUENVAR_HOST_TOKEN
};

void PrintTo(const TokenFileCase& c, std::ostream* out) {
    *out << c.name;
}

class TokenFileTest : public ::testing::TestWithParam<TokenFileCase> {};

TEST_P(TokenFileTest, ServesWithTheTokenOfItsFileWithoutPrintingIt) {
    const TokenFileCase& c = GetParam();
    const QTemporaryDir folder;
    const QString path = folder.filePath("token");
    QFile file(path);
    if (!c.content.isNull()) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(c.content) == c.content.size());
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
    }
    ServedHost serve;
    const bool started = serve.serve(QStringList{"--token-file", path} + c.arguments,
                                     c.environment ? QByteArray(c.environment) : QByteArray());
    if (c.refusal) {
        EXPECT_FALSE(started);
        EXPECT_EQ(serve.stop(), 2);
        EXPECT_TRUE(serve.errorOutput().contains(QString(c.refusal).replace("FILE", path)))
            << qPrintable(serve.errorOutput());
        return;
    }
    ASSERT_TRUE(started) << qPrintable(serve.errorOutput());
    EXPECT_EQ(serve.readLine(10000), "token-file: " + path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    const QByteArray token = written.trimmed();
    // One made is 256 random bits, URL-safe, on a line.
    EXPECT_EQ(written, c.content.isNull() ? token + '\n' : c.content);
    EXPECT_EQ(token.size(), c.content.isNull() ? 43 : c.content.trimmed().size());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(serve.get("/api/plugins", token).status, 200);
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
    Serve, TokenFileTest,
    ::testing::Values(
        TokenFileCase{"Absent", {}, 0, {"--listen", "0.0.0.0:0"}},
        TokenFileCase{"Present", " 0123456789abcdef\n", 0600, {"--verbose"}},
        TokenFileCase{"ReadableByGroup",
                      "0123456789abcdef\n",
                      0640,
                      {},
                      "quenvar-host: FILE may be read or written by others (mode 0640)"},
        TokenFileCase{"ShortBeforePadding",
                      "a===============\n",
                      0600,
                      {},
                      "quenvar-host: FILE: the token must be at least 16 characters long"},
        TokenFileCase{"AndEnvironment",
                      {},
                      0,
                      {},
                      "QUENVAR_HOST_TOKEN and --token-file each give the token",
                      ServedHost::TOKEN}),
    [](const ::testing::TestParamInfo<TokenFileCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
