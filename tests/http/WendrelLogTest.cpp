// Every failed request leaves one line in the log at the default level that says why, without
// the credentials in any form and with the server's own text escaped and cut. The reason each
// fault of a camera gives is checked end to end, through the host, by CameraFaultTest.
#include "ReplyRecorder.h"
#include "ScriptedServer.h"
#include "Wendrel.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString HOST = QStringLiteral("127.0.0.1");
const QString USER = QStringLiteral("operator");
const QString PASSWORD = QStringLiteral("pa55:w0rd");

QString logPath() {
    static QTemporaryDir folder;
    return folder.filePath(QStringLiteral("wendrel.log"));
}

QString logText() {
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Makes one request that fails, and expects the log to have gained one line that gives reason.
void expectOneLine(quint16 port, QNetworkReply::NetworkError error, const QString& reason,
                   const QString& user) {
    const qsizetype before = logText().size();
    ReplyRecorder recorder;
    {
        Wendrel client;
        client.Get(HOST, QStringLiteral("/cgi-bin/admin/getparam.cgi?system_password=x"), port,
                   false, user, PASSWORD, recorder.callback(), 5000, {});
        ASSERT_TRUE(recorder.waitFor(1));
    }
    EXPECT_EQ(recorder.first().error, error);
    const QStringList lines = logText().mid(before).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << qPrintable(lines.join('\n'));
    const QRegularExpression line(
        QStringLiteral(
            R"(\[Wendrel\] L2 platform/http/WendrelWorker\.cpp:\d+ GET http://127\.0\.0\.1:%1)"
            R"(/cgi-bin/admin/getparam\.cgi failed after \d+ ms: %2$)")
            .arg(port)
            .arg(reason));
    EXPECT_TRUE(line.match(lines.first()).hasMatch()) << qPrintable(lines.first());
    for (const QString& secret :
         {PASSWORD, QString::fromLatin1((USER + ':' + PASSWORD).toUtf8().toBase64()),
          QString::fromLatin1(PASSWORD.toUtf8().toBase64()), QStringLiteral("Authorization"),
          QStringLiteral("system_password"), QStringLiteral("Smuggled")})
        EXPECT_FALSE(lines.first().contains(secret)) << qPrintable(secret);
}

struct Case {
    const char* name;
    QByteArray reply; // the server's answer to every request; none: nothing listens
    QNetworkReply::NetworkError error;
    const char* reason; // a regular expression for the reason the log gives
    QString user = USER;
};

const QByteArray EMPTY_BODY = "\r\nContent-Length: 0\r\n\r\n";

const Case CASES[] = {
    {"Refused", {}, QNetworkReply::ConnectionRefusedError, "connection refused"},
    {"DigestRejected",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", "
     "nonce=\"abc\", qop=\"auth\"" +
         EMPTY_BODY,
     QNetworkReply::AuthenticationRequiredError, R"(credentials rejected \(Digest\))"},
    // The reason phrase is the server's: it cannot break the line, and is cut.
    {"ServerTextEscapedAndCut", "HTTP/1.1 503 Busy\x1b[31m\a" + QByteArray(300, 'z') + EMPTY_BODY,
     QNetworkReply::ServiceUnavailableError, R"(HTTP 503 Busy\\x1b\[31m\\x07z{237}\.\.\.)"},
    // Named without its value.
    {"UnsafeField", "HTTP/1.1 200 OK" + EMPTY_BODY, QNetworkReply::ProtocolInvalidOperationError,
     "refused without sending: the user name holds a control character",
     USER + "\r\nX-Smuggled: 1"},
};

TEST(WendrelLogTest, SaysWhyTheRequestFailed) {
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.name);
        ScriptedServer server({}, {row.reply});
        const quint16 port = server.serverPort();
        if (row.reply.isEmpty())
            server.close();
        expectOneLine(port, row.error, row.reason, row.user);
    }
}

} // namespace

// The logging library reads where to write when it is first used, which is after this.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qputenv("KALBLOG_FILE", logPath().toLocal8Bit());
    qputenv("KALBLOG_LEVEL", "2");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
