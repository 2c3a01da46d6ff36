// What a camera or a caller may do that must not pass for success: each request is answered once,
// counted under its outcome, and the log says why, without the credentials in any form.
#include "ListeningProcess.h"
#include "ReplyRecorder.h"
#include "ScriptedServer.h"
#include "TestFiles.h"
#include "Wendrel.h"
#include "WendrelStatistics.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSslKey>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace {

using Reply = ScriptedServer::Reply;
using Said = std::vector<std::string>;
using Call = std::function<void(Wendrel&, quint16 port, bool https, HttpReplyCallback)>;
using Stat = WendrelStatistics;
constexpr auto ok = &ScriptedServer::ok;

const QString HOST = QStringLiteral("127.0.0.1");
const QString USER = QStringLiteral("operator");
const QString PASSWORD = QStringLiteral("pa55:w0rd");
const QString CERTIFICATES[] = {"camera", "other", "localhost", "issued"};

QString logPath() {
    static QTemporaryDir folder;
    return folder.filePath(QStringLiteral("wendrel.log"));
}

// The logging library reads where to write when it is first used, which is after this.
[[maybe_unused]] const bool LOG_SET = [] {
    return qputenv("KALBLOG_FILE", logPath().toLocal8Bit()) && qputenv("KALBLOG_LEVEL", "2");
}();

QString logText() {
    return QString::fromUtf8(readFile(logPath()));
}

Call get(const QString& host = HOST, const QString& user = USER, const QStringList& headers = {},
         const HttpRequestOptions& options = {}, uint timeout = 5000,
         const QString& password = PASSWORD) {
    return [=](Wendrel& client, quint16 port, bool https, HttpReplyCallback callback) {
        client.GetWithOptions(host, "/x?pw=1", port, https, user, password, std::move(callback),
                              timeout, headers, options);
    };
}

Call post(const QString& contentType = "text/plain") {
    return [=](Wendrel& client, quint16 port, bool https, HttpReplyCallback callback) {
        client.PostWithOptions(HOST, "a=1", "/x", port, https, USER, PASSWORD, contentType,
                               std::move(callback), 5000, {});
    };
}

Call getUrl(const QString& url) {
    return [=](Wendrel& client, quint16 port, bool, HttpReplyCallback callback) {
        client.Get(QString(url).replace("PORT", QString::number(port)), {}, {}, callback, 5000);
    };
}

const QString SMUGGLED =
    QStringLiteral("\r\n\r\nGET /cgi-bin/admin/setparam.cgi?system_password=pwned "
                   "HTTP/1.1\r\nHost: cam\r\nContent-Length: 60\r\nX-Smuggled: ");

constexpr auto answer = &ScriptedServer::answer;

// Each line the log gains, before its message; a failure's, before its reason.
const QString LINE = QStringLiteral(".* \\[Wendrel\\] L2 platform/http/[A-Za-z]+\\.cpp:\\d+ ");
const QString FAILED = LINE + QStringLiteral("[A-Z]+ https?://[^ ]* failed after \\d+ ms: ");
const QString UNTRUSTED = FAILED + QStringLiteral("TLS handshake failed: .*self-signed.*");

// What the server sees of one get(), and of the request after one refused.
const char ONE_GET[] = "1 GET /x?pw=1";

const QString USER_CONTROL = QStringLiteral("the user name holds a control character");
const QString NOT_A_TOKEN = QStringLiteral("a header name is not an HTTP token");

struct Row {
    const char* name;
    Reply reply; // to the first request
    Call call;
    const char* error; // the outcome the callback gets
    Stat::Outcome outcome;
    QString log;                  // a regular expression for all the log gained, line by line
    const char* received;         // what the server saw, as ScriptedServer::received
    const char* tls = nullptr;    // the certificate the server presents, of CERTIFICATES
    const char* environment = ""; // NAME=VALUE ...; {dir}: the certificates' folder
    const char* pins = "";        // the file WENDREL_CAMERA_PINS={pins} names
    Reply later = reply;          // to the requests after the first
};

// failed: the log line up to the reason, for a row that checks how the request is written.
Row refusal(const char* name, Call call, const QString& reason,
            const char* error = "ProtocolInvalidOperationError", const QString& failed = FAILED) {
    const QString log = failed + "refused before sending: " + reason + "\n";
    return Row{name, ok("in"), std::move(call), error, Stat::RefusedBeforeSending, log, ONE_GET};
}

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class WendrelLogTest : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() {
        for (const QString& name : CERTIFICATES) {
            ASSERT_TRUE(ScriptedServer::makeCertificate(
                folder.path(), name, name == "camera" || name == "issued" ? "IP:127.0.0.1" : "",
                name == "issued" ? "camera" : ""));
            // The key's pin through Qt, apart from the client's own code.
            const QByteArray key =
                QSslCertificate::fromPath(path(name + ".pem")).value(0).publicKey().toDer();
            pins[name] =
                "sha256//" + QCryptographicHash::hash(key, QCryptographicHash::Sha256).toBase64();
        }
    }

    static QString path(const QString& file) { return folder.filePath(file); }
    // {dir}, {pins} and {NAME}, the pin of NAME's key, in text; escaped for a regular expression.
    static QString expand(QString text, bool pattern) {
        text.replace("{dir}", folder.path()).replace("{pins}", path("pins"));
        for (auto pin = pins.cbegin(); pin != pins.cend(); ++pin)
            text.replace('{' + pin.key() + '}',
                         pattern ? QRegularExpression::escape(pin.value()) : pin.value());
        return text;
    }

    static inline QTemporaryDir folder;
    static inline QMap<QString, QString> pins;
};

TEST_P(WendrelLogTest, AnswersAfterTheCallAndLogsWhy) {
    const Row& row = GetParam();
    ScriptedServer server({row.reply}, row.later, QHostAddress::AnyIPv4,
                          row.tls ? path(row.tls) : QString());
    ASSERT_TRUE(writeFile(path("pins"), expand(row.pins, false).toUtf8()));
    const QStringList environment = expand(row.environment, false).split(' ', Qt::SkipEmptyParts);
    const qsizetype logged = logText().size();
    const Stat before = Stat::snapshot();
    const bool refused = row.outcome == Stat::RefusedBeforeSending;
    ReplyRecorder recorder;
    {
        for (const QString& variable : environment)
            qputenv(qPrintable(variable.section('=', 0, 0)), variable.section('=', 1).toUtf8());
        Wendrel client;
        for (const QString& variable : environment)
            qunsetenv(qPrintable(variable.section('=', 0, 0)));
        std::mutex held;
        const QThread* caller = QThread::currentThread();
        {
            const std::lock_guard<std::mutex> lock(held);
            row.call(client, server.serverPort(), row.tls != nullptr,
                     [&held, caller, record = recorder.callback()](const auto&... reply) {
                         // An answer within the call would deadlock here, as in a host.
                         if (QThread::currentThread() != caller)
                             const std::lock_guard<std::mutex> wait(held);
                         record(reply...);
                     });
        }
        ASSERT_TRUE(recorder.waitFor(1));
        // What was refused leaves no trace: the next request goes as if it had not been asked for.
        if (refused) {
            EXPECT_FALSE(recorder.first().reachedServer);
            get()(client, server.serverPort(), false, recorder.callback(1));
            ASSERT_TRUE(recorder.waitFor(2));
        }
    }

    EXPECT_EQ(recorder.said(false), (refused ? Said{row.error, "NoError"} : Said{row.error}));
    EXPECT_NE(recorder.first().thread, QThread::currentThread());
    EXPECT_EQ(server.received, row.received);
    for (const std::string& request : server.requests)
        EXPECT_THAT(request, ::testing::EndsWith(request[0] == 'P' ? "\r\n\r\na=1" : "\r\n\r\n"));
    const QString gained = logText().mid(logged);
    EXPECT_TRUE(QRegularExpression('^' + expand(row.log, true) + '$').match(gained).hasMatch())
        << qPrintable(gained);
    for (const QString& secret :
         {PASSWORD, QString((USER + ':' + PASSWORD).toUtf8().toBase64()),
          QStringLiteral("Authorization"), QStringLiteral("Smuggled"), QStringLiteral("pw=1")})
        EXPECT_FALSE(gained.contains(secret)) << qPrintable(secret);
    for (int outcome = 0; outcome < Stat::OutcomeCount; ++outcome)
        EXPECT_EQ(Stat::snapshot().requests[outcome] - before.requests[outcome],
                  (outcome == row.outcome) + (refused && outcome == Stat::Ok))
            << Stat::outcomeName(Stat::Outcome(outcome));
}

const Row ROWS[] = {
    {"Refused", ok("in"),
     [](Wendrel& client, quint16, bool https, HttpReplyCallback callback) {
         get()(client, ListeningProcess::freePort(), https, std::move(callback));
     },
     "ConnectionRefusedError", Stat::ConnectionRefused, FAILED + "connection refused\n", ""},
    {"Silent", Reply{""}, get(HOST, USER, {}, {}, 200), "TimeoutError", Stat::TimedOut,
     FAILED + R"(timed out after \d+ ms waiting for the answer \(it waited \d+ ms for a )"
              R"(connection\)\n)",
     ONE_GET},
    {"DigestRejected",
     answer("401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n\"", "body"),
     get(), "AuthenticationRequiredError", Stat::CredentialsRejected,
     FAILED + R"(credentials rejected \(Digest\)\n)", "1 GET /x?pw=1; 1 GET /x?pw=1"},
    {"ServerTextEscapedAndCut", answer("503 Busy\x1b[31m\a" + QByteArray(300, 'z'), "body"), get(),
     "ServiceUnavailableError", Stat::HttpError,
     FAILED + R"(HTTP 503 Busy\\x1b\[31m\\x07z{237}\.\.\.\n)", ONE_GET},
    {"Malformed", Reply{"HTTP/9 banana\r\n\r\n"}, get(), "ProtocolFailure", Stat::MalformedAnswer,
     FAILED + R"(malformed answer \(HPE_\w+\)\n)", ONE_GET},
    {"ClosedBeforeAnswering", Reply{"", true}, get(), "RemoteHostClosedError",
     Stat::ConnectionClosed, FAILED + "connection closed by the server before any answer\n",
     ONE_GET},
    {"BodyOverTheRequestsLimit", ok("12345"), get(HOST, USER, {}, HttpRequestOptions{false, 4, {}}),
     "UnknownContentError", Stat::AnswerTooLarge,
     FAILED + "answer over the cap: body over 4 bytes\n", ONE_GET},

    {"FoundWithoutLocation", answer("302 Found", "body"), get(), "ProtocolFailure",
     Stat::RedirectNotFollowed, FAILED + "HTTP 302 Found without a Location\n", ONE_GET},
    {"NotARedirect", answer("305 Use Proxy\r\nLocation: /y", "body"), get(), "ProtocolFailure",
     Stat::RedirectNotFollowed, FAILED + "HTTP 305 Use Proxy: not a redirect to follow\n", ONE_GET},
    // Followed as a GET, the form would be lost and the answer taken for the POST's.
    {"SeeOtherPost", answer("303 See Other\r\nLocation: /y", "body"), post(), "ProtocolFailure",
     Stat::RedirectNotFollowed,
     FAILED + R"(redirect of a POST not followed \(HTTP 303 See Other, Location: /y\)\n)",
     "1 POST /x"},
    {"TemporaryRedirectKeepsThePost", answer("307 Temporary Redirect\r\nLocation: /y", "body"),
     post(), "NoError", Stat::Ok, "", "1 POST /x; 1 POST /y", nullptr, "", "", ok("done")},

    refusal("PortOutOfRange", get(HOST, USER, {}, HttpRequestOptions{false, 0, 70000}),
            "port 70000 out of range", "ProtocolInvalidOperationError",
            LINE + R"(GET http://127\.0\.0\.1/x failed after \d+ ms: )"),
    refusal("NotAHost", get("http://10.0.0.5"),
            R"("http://10\.0\.0\.5" is not a host name or address)", "HostNotFoundError"),
    refusal("NoHost", get(""), "no host given", "HostNotFoundError"),
    refusal("NoHostInTheUrl", getUrl("http:///x"), "no host given", "HostNotFoundError"),
    refusal("NotHttp", getUrl("ftp://127.0.0.1/x"), "only http and https are served",
            "ProtocolUnknownError", LINE + R"(GET ftp://127\.0\.0\.1/x failed after \d+ ms: )"),
    refusal("UserWithLineBreaks", get(HOST, "admin\"" + SMUGGLED), USER_CONTROL),
    refusal("UserWithOtherControl", get(HOST, "adm\x1bin"), USER_CONTROL),
    refusal("PasswordWithDelete", get(HOST, USER, {}, {}, 5000, "pw\x7f"),
            "the password holds a control character"),
    refusal("UrlCredentialsWithLineBreak",
            getUrl("http://admin%0D%0AX-Smuggled:%201:pw@127.0.0.1:PORT/x"), USER_CONTROL),
    refusal("HeaderValueWithLineBreak", get(HOST, USER, {"X-Probe: 1" + SMUGGLED}),
            "a header value holds CR, LF or NUL"),
    refusal("HeaderValueWithNul", get(HOST, USER, {QString::fromLatin1("X-Probe: 1\0", 12)}),
            "a header value holds CR, LF or NUL"),
    refusal("HeaderNameNotAToken", get(HOST, USER, {"X Probe: 1"}), NOT_A_TOKEN),
    refusal("HeaderWithoutName", get(HOST, USER, {": 1"}), NOT_A_TOKEN),
    refusal("HeaderWithoutColon", get(HOST, USER, {"X-Probe"}), NOT_A_TOKEN),
    refusal("ContentTypeWithLineBreak", post("text/plain\r\nX-Smuggled: 1"),
            "the content type holds CR, LF or NUL"),
    refusal(
        "BearerTokenWithLineBreak",
        [](Wendrel& client, quint16 port, bool, HttpReplyCallback callback) {
            client.PostWithOAuth(HOST, "a=1", "/x", port, false, {}, "t0ken" + SMUGGLED,
                                 "text/plain", callback, 5000);
        },
        "the bearer token holds CR, LF or NUL"),

    // A camera's own certificate is trusted only for the camera it is pinned to.
    {"Untrusted", ok("in"), get(), "SslHandshakeFailedError", Stat::TlsFailed,
     UNTRUSTED + R"(\(peer certificate: subject camera, issuer camera, SHA-256 )"
                 R"(([0-9a-f]{2}:){31}[0-9a-f]{2}, public key {camera}\)\n)",
     "", "camera", "WENDREL_TLS_INSECURE=No"},
    {"PinnedAtAnAddressItNames", ok("in"), get(), "NoError", Stat::Ok, "", ONE_GET, "camera",
     "WENDREL_PINNED_CERTS={dir}/camera.pem"},
    {"PinnedAtANameItNames", ok("in"), get("localhost"), "NoError", Stat::Ok, "", ONE_GET,
     "localhost", "WENDREL_PINNED_CERTS={dir}/localhost.pem"},
    {"PinnedAtAnotherAddress", ok("in"), get("127.0.0.2"), "SslHandshakeFailedError",
     Stat::TlsFailed,
     UNTRUSTED + R"(; a pinned certificate, but it does not name 127\.0\.0\.2 and no camera pin )"
                 R"(binds its key to it\)\n)",
     "", "camera", "WENDREL_PINNED_CERTS={dir}/camera.pem"},
    {"PinnedVouchesForNoOther", ok("in"), get(), "SslHandshakeFailedError", Stat::TlsFailed,
     FAILED + ".*public key {issued}\\)\n", "", "issued", "WENDREL_PINNED_CERTS={dir}/camera.pem"},
    {"CaFileVouches", ok("in"), get(), "NoError", Stat::Ok, "", ONE_GET, "issued",
     "WENDREL_CA_FILE={dir}/camera.pem"},
    {"CameraPinAtItsHost", ok("in"), get("127.0.0.2"), "NoError", Stat::Ok, "", ONE_GET, "camera",
     "WENDREL_CAMERA_PINS={pins}", "# the gate\n\n127.0.0.2 {camera}\n"},
    {"CameraPinsOfAnotherHostOrPort", ok("in"), get("127.0.0.3"), "SslHandshakeFailedError",
     Stat::TlsFailed, UNTRUSTED + "public key {camera}\\)\n", "", "camera",
     "WENDREL_CAMERA_PINS={pins}", "127.0.0.2 {camera}\n127.0.0.3:1 {camera}\n"},
    {"CameraPinOfAnotherKey", ok("in"), get("127.0.0.2"), "SslHandshakeFailedError",
     Stat::TlsFailed,
     UNTRUSTED + "public key {camera}; the camera pins for this address expect {other}\\)\n", "",
     "camera", "WENDREL_CAMERA_PINS={pins}", "127.0.0.2 {other}\n"},
    {"MalformedPinsIgnored", ok("in"), get("127.0.0.2"), "SslHandshakeFailedError", Stat::TlsFailed,
     LINE + R"(camera pins file .*pins, line 1 ignored: not HOST\[:PORT\] sha256//BASE64\n)" +
         LINE +
         R"(camera pins file .*pins, line 2 ignored: the key is not the base64 of a SHA-256 )"
         R"(\(32 bytes\)\n)" +
         UNTRUSTED + "\n",
     "", "camera", "WENDREL_CAMERA_PINS={pins}", "127.0.0.2:70000 {camera}\n127.0.0.2 {camera}x\n"},

    {"InsecureTrue", ok("in"), get(), "NoError", Stat::Ok,
     LINE + "TLS certificate verification is off: any server is trusted\n", ONE_GET, "camera",
     "WENDREL_TLS_INSECURE=True"},
    {"SettingsNotUnderstood", ok("in"), get(), "SslHandshakeFailedError", Stat::TlsFailed,
     LINE +
         R"(WENDREL_TLS_INSECURE ignored: "maybe" is not 1, true, yes, 0, false or no; the )"
         R"(default stays\n)" +
         LINE +
         R"(WENDREL_CONNECTIONS_PER_CAMERA ignored: "0" is not a whole number above 0; the )"
         R"(default stays\n)" +
         LINE + "WENDREL_TLS_INSECURE_ALWAYS ignored: no such setting\n" + UNTRUSTED + "\n",
     "", "camera",
     "WENDREL_TLS_INSECURE=maybe WENDREL_CONNECTIONS_PER_CAMERA=0 WENDREL_TLS_INSECURE_ALWAYS=1"},
};

INSTANTIATE_TEST_SUITE_P(Rows, WendrelLogTest, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
