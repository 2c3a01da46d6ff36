// Answers to servers' challenges, on their own.
#include "WendrelAuth.h"

#include "ResidentMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

using Refusal = WendrelAuth::Answer::Refusal;

const QString MUFASA = QStringLiteral("Mufasa");
const QString CIRCLE = QStringLiteral("Circle of Life");
const QString JASON = QStringLiteral("J\u00e4s\u00f8n Doe");
const QString ORIGIN = QStringLiteral("http cam 80");

// RFC 7616, section 3.9.1.
const QByteArray RFC_NONCE = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
const QByteArray RFC_OPAQUE = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS";
const QByteArray RFC_CNONCE = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

QByteArray rfcChallenge(const QByteArray& algorithm) {
    return "Digest algorithm=" + algorithm +
           ", realm=\"http-auth@example.org\", qop=\"auth, auth-int\", nonce=\"" + RFC_NONCE +
           "\", opaque=\"" + RFC_OPAQUE + '"';
}

QByteArray rfcAnswer(const QByteArray& algorithm, const QByteArray& response, int count = 1) {
    return "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
           "uri=\"/dir/index.html\", algorithm=" +
           algorithm + ", nonce=\"" + RFC_NONCE + "\", nc=0000000" + QByteArray::number(count) +
           ", cnonce=\"" + RFC_CNONCE + "\", qop=auth, response=\"" + response + "\", opaque=\"" +
           RFC_OPAQUE + '"';
}

// Name, challenges, user, password, target, client nonce, nonce count, and the answer expected:
// from the RFCs (the SHA-512-256 one as corrected by erratum 4897; the printed one is wrong) and,
// for the forms the RFCs do not show, from Python's hashlib.
using Vector = std::tuple<const char*, QByteArray, QString, QString, QByteArray, QByteArray,
                          quint32, QByteArray>;
const Vector VECTORS[] = {
    {"Rfc7616Md5", rfcChallenge("MD5"), MUFASA, CIRCLE, "/dir/index.html", RFC_CNONCE, 1,
     rfcAnswer("MD5", "8ca523f5e9506fed4657c9700eebdbec")},
    {"Rfc7616Sha256ListedFirst", rfcChallenge("SHA-256") + ", " + rfcChallenge("MD5"), MUFASA,
     CIRCLE, "/dir/index.html", RFC_CNONCE, 1,
     rfcAnswer("SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1")},
    {"Rfc7616Sha512_256UserhashErratum4897",
     "Digest realm=\"api@example.org\", qop=\"auth\", algorithm=SHA-512-256, "
     "nonce=\"5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK\", "
     "opaque=\"HRPCssKJSGjCrkzDg8OhwpzCiGPChXYjwrI2QmXDnsOS\", charset=UTF-8, userhash=true",
     JASON, "Secret, or not?", "/doe.json", "NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v", 1,
     "Digest username=\"793263caabb707a56211940d90411ea4a575adeccb7e360aeb624ed06ece9b0b\", "
     "realm=\"api@example.org\", uri=\"/doe.json\", algorithm=SHA-512-256, "
     "nonce=\"5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK\", nc=00000001, "
     "cnonce=\"NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v\", qop=auth, "
     "response=\"3798d4131c277846293534c3edc11bd8a5e4cdcbff78b05db9d95eeb1cec68a5\", "
     "opaque=\"HRPCssKJSGjCrkzDg8OhwpzCiGPChXYjwrI2QmXDnsOS\", userhash=true"},
    {"Sha512_256SessSecondRequest", rfcChallenge("SHA-512-256-sess"), MUFASA, CIRCLE,
     "/dir/index.html", RFC_CNONCE, 2,
     rfcAnswer("SHA-512-256-sess",
               "3f0b079c78edc3f154dc32cd155ef358aab704e07c9fda1f425282a15cc97cf7", 2)},
    {"WithoutQop", "Digest realm=\"r\", nonce=\"n\"", MUFASA, "Circle Of Life", "/dir/index.html",
     "0a4f113b", 1,
     "Digest username=\"Mufasa\", realm=\"r\", uri=\"/dir/index.html\", algorithm=MD5, "
     "nonce=\"n\", response=\"e2f9f8bed08c50a66181679ee5b58085\""},
    {"QuotesEscapedAndEmptyOpaqueEchoed", "Digest realm=\"a\\\"b\\\\\", nonce=n, opaque=\"\"",
     "x\"y", "p", "/", "c", 1,
     "Digest username=\"x\\\"y\", realm=\"a\\\"b\\\\\", uri=\"/\", algorithm=MD5, nonce=\"n\", "
     "response=\"f37058d5a06a2044a8ade2469b5e32c2\", opaque=\"\""},
};

TEST(WendrelAuthTest, AnswersAsTheReferenceDoes) {
    for (const auto& [name, challenges, user, password, target, clientNonce, count, expected] :
         VECTORS) {
        SCOPED_TRACE(name);
        const std::optional<WendrelChallenge> chosen = WendrelChallenge::choose(challenges);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(WendrelAuth::respond(*chosen, "GET", target, user, password, clientNonce, count)
                      .toStdString(),
                  expected.toStdString());
    }
}

QByteArray repeated(const char* format, int count) {
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += (i ? ", " : "") + QByteArray(format).replace("%d", QByteArray::number(i));
    return text;
}

const QByteArray LONG_VALUE(WendrelChallenge::maxValueBytes, 'v');

// Name, challenges, and what is chosen: "Basic", the Digest algorithm's name, or "" when refused.
const std::tuple<const char*, QByteArray, std::string> CHOICES[] = {
    {"FirstSupportedNotStrongest", "Digest nonce=b, Digest nonce=a, algorithm=SHA-256", "MD5"},
    {"UnsupportedSkipped",
     "Digest nonce=a, algorithm=SHA3-256, Digest nonce=b, qop=auth, algorithm=SHA-512-256-sess",
     "SHA-512-256-sess"},
    {"DigestAfterBasic", "Basic realm=x, Digest realm=x, nonce=a, algorithm=SHA-256", "SHA-256"},
    {"SchemesAndNamesIgnoreCase", "DIGEST NONCE=a, Algorithm=sha-512-256", "SHA-512-256"},
    {"BasicWhenNoDigestCanBeAnswered", "Digest nonce=a, algorithm=SHA3-256, Basic realm=x",
     "Basic"},
    {"AfterToken68", "Negotiate YII+/x==, Digest nonce=a", "MD5"},
    {"UnkeptParameterUnbounded", "Digest nonce=a, domain=\"" + QByteArray(20000, 'd') + '"', "MD5"},
    {"LongestValues",
     "Digest nonce=\"" + LONG_VALUE + "\", realm=" + LONG_VALUE + ", opaque=" + LONG_VALUE, "MD5"},
    {"MostParameters", "Digest nonce=a, " + repeated("p%d=x", WendrelChallenge::maxParameters - 1),
     "MD5"},
    {"MostChallenges",
     repeated("Other%d", WendrelChallenge::maxChallenges - 1) + ", Digest nonce=a", "MD5"},
    {"UnsupportedAlgorithmOnly", "Digest nonce=a, algorithm=SHA3-256", ""},
    {"AuthIntOnly", "Digest nonce=a, qop=\"auth-int\"", ""},
    {"SessionWithoutQop", "Digest nonce=a, algorithm=MD5-sess", ""},
    {"WithoutNonce", "Digest realm=x", ""},
    {"OtherSchemeOnly", "Negotiate", ""},
    {"Nothing", "", ""},
    {"UnclosedQuote", "Digest nonce=\"a, Basic realm=x", ""},
    {"ParameterBeforeScheme", "nonce=a, Digest nonce=a", ""},
    {"TextAfterQuotedValue", "Digest nonce=\"a\"b", ""},
    {"RepeatedParameter", "Digest nonce=a, nonce=b", ""},
    {"ValueTooLong", "Digest nonce=a, realm=\"" + LONG_VALUE + "x\"", ""},
    {"TooManyParameters", "Digest nonce=a, " + repeated("p%d=x", WendrelChallenge::maxParameters),
     ""},
    {"TooManyChallenges", repeated("Other%d", WendrelChallenge::maxChallenges) + ", Digest nonce=a",
     ""},
    {"CarriageReturnInRealm", QByteArray("Digest nonce=a, realm=\"x\ry\""), ""},
    {"LineFeedInNonce", QByteArray("Digest nonce=\"a\nb\""), ""},
    {"NulInOpaque", "Digest nonce=a, opaque=\"x" + QByteArray(1, '\0') + "y\"", ""},
    {"EscapedLineFeed", "Digest nonce=\"a\\\nb\"", ""},
    {"DeleteInRealm", "Digest nonce=a, realm=\"x\x7fy\"", ""},
};

TEST(WendrelAuthTest, ChoosesTheFirstSupportedDigestAndRefusesMalformedFields) {
    for (const auto& [name, challenges, expected] : CHOICES) {
        SCOPED_TRACE(name);
        const std::optional<WendrelChallenge> chosen = WendrelChallenge::choose(challenges);
        std::string said;
        if (chosen)
            said = chosen->scheme == WendrelChallenge::Scheme::Basic
                       ? "Basic"
                       : chosen->algorithmName().toStdString();
        EXPECT_EQ(said, expected);

        WendrelAuth auth;
        const WendrelAuth::Answer answer =
            auth.answer(ORIGIN, challenges, "GET", "/", MUFASA, CIRCLE, false);
        EXPECT_EQ(answer.refusal, expected.empty() ? Refusal::Unanswerable : Refusal::None);
        EXPECT_EQ(answer.authorization.isEmpty() && auth.cacheBytes() == 0, expected.empty());
    }
}

// Name, challenges, user, target, and what the answer holds; "" when it is refused.
const std::tuple<const char*, QByteArray, QString, QByteArray, QByteArray> HOSTILE[] = {
    {"UserNameWithLineBreaks", "Digest nonce=a", "admin\"\r\n\r\nGET /x HTTP/1.1\r\nX: ", "/",
     "username*=UTF-8''admin%22%0D%0A%0D%0AGET%20%2Fx%20HTTP%2F1.1%0D%0AX%3A%20,"},
    {"BasicUserNameWithLineBreaks", "Basic", "a\r\nb", "/", "Basic YQ0KYjpDaXJjbGUgb2YgTGlmZQ=="},
    {"TargetWithLineBreak", "Digest nonce=a", MUFASA, "/a\r\nX: y", ""},
};

TEST(WendrelAuthTest, NeverPutsLineBreaksOrNulInTheHeader) {
    for (const auto& [name, challenges, user, target, contains] : HOSTILE) {
        SCOPED_TRACE(name);
        WendrelAuth auth;
        const WendrelAuth::Answer answer =
            auth.answer(ORIGIN, challenges, "GET", target, user, CIRCLE, false);
        const QByteArray next = auth.before(ORIGIN, "GET", target, user, CIRCLE);
        for (const QByteArray& value : {answer.authorization, next})
            EXPECT_FALSE(value.contains('\r') || value.contains('\n') || value.contains('\0'));
        EXPECT_EQ(answer.refusal, contains.isEmpty() ? Refusal::Unanswerable : Refusal::None);
        EXPECT_EQ(answer.authorization.contains(contains) && !next.isEmpty(), !contains.isEmpty())
            << answer.authorization.data();
    }
}

// A stale nonce is answered with the same credentials, counting afresh.
TEST(WendrelAuthTest, AnswersInAdvanceOnlyTheSameCredentialsAtTheSameOrigin) {
    WendrelAuth auth;
    const auto before = [&auth](const QString& origin = ORIGIN, const QString& password = CIRCLE) {
        return auth.before(origin, "GET", "/b", MUFASA, password);
    };
    EXPECT_TRUE(before().isEmpty());
    const WendrelAuth::Answer first =
        auth.answer(ORIGIN, "Digest nonce=old, qop=auth", "GET", "/a", MUFASA, CIRCLE, false);
    EXPECT_EQ(first.scheme, "Digest");
    EXPECT_TRUE(
        first.authorization.contains("uri=\"/a\", algorithm=MD5, nonce=\"old\", nc=00000001"))
        << first.authorization.data();
    EXPECT_TRUE(before().contains("uri=\"/b\", algorithm=MD5, nonce=\"old\", nc=00000002"));
    EXPECT_TRUE(before(ORIGIN, "other").isEmpty());
    EXPECT_TRUE(before("http cam 81").isEmpty());

    const WendrelAuth::Answer renewed = auth.answer(
        ORIGIN, "Digest nonce=new, qop=auth, stale=true", "GET", "/a", MUFASA, CIRCLE, false);
    EXPECT_TRUE(renewed.authorization.contains("nonce=\"new\", nc=00000001"))
        << renewed.authorization.data();
    EXPECT_TRUE(before().contains("nonce=\"new\", nc=00000002")) << before().data();
    auth.forget(ORIGIN, MUFASA, CIRCLE);
    EXPECT_TRUE(before().isEmpty());
    EXPECT_EQ(auth.cacheBytes(), 0);
}

TEST(WendrelAuthTest, BasicRefusedOverPlainHttpOnceDigestWorked) {
    const QByteArray digest = "Digest nonce=a, qop=auth, algorithm=SHA-256";
    WendrelAuth auth;
    const auto answer = [&auth](const QByteArray& challenges, const QString& password,
                                bool https = false) {
        return auth.answer(https ? "https cam 443" : ORIGIN, challenges, "GET", "/", MUFASA,
                           password, https);
    };
    const auto before = [&auth] { return auth.before(ORIGIN, "GET", "/", MUFASA, CIRCLE); };
    // Digest answered but not yet accepted, and Basic answered for a request meanwhile: once
    // Digest is accepted, Basic is not sent in advance, nor answered.
    answer(digest, CIRCLE);
    EXPECT_EQ(answer("Basic", CIRCLE).refusal, Refusal::None);
    EXPECT_TRUE(before().startsWith("Basic "));
    auth.accepted(ORIGIN, MUFASA, CIRCLE);
    EXPECT_TRUE(before().isEmpty());
    const WendrelAuth::Answer refused = answer("Basic realm=x", CIRCLE);
    EXPECT_EQ(refused.refusal, Refusal::Downgrade);
    EXPECT_EQ(refused.scheme, "Basic");
    EXPECT_TRUE(refused.authorization.isEmpty() && before().isEmpty());
    // Digest is still answered; rejected credentials do not lose the memory.
    EXPECT_EQ(answer(digest + ", Basic", CIRCLE).scheme, "Digest");
    auth.forget(ORIGIN, MUFASA, CIRCLE);
    EXPECT_EQ(answer("Basic", CIRCLE).refusal, Refusal::Downgrade);
    // Other credentials, and https, where Basic is not in clear.
    EXPECT_EQ(answer("Basic", "other").refusal, Refusal::None);
    answer(digest, CIRCLE, true);
    auth.accepted("https cam 443", MUFASA, CIRCLE);
    EXPECT_EQ(answer("Basic", CIRCLE, true).refusal, Refusal::None);
}

// The least recently used go; a challenge larger than the cache is refused and leaves nothing.
TEST(WendrelAuthTest, CacheStaysWithinItsBytesUnderManyUsersAndHugeChallenges) {
    const QByteArray largest = "Digest algorithm=SHA-256, qop=auth, realm=\"" + LONG_VALUE +
                               "\", nonce=\"" + LONG_VALUE + "\", opaque=\"" + LONG_VALUE + "\", " +
                               repeated("p%d=xxxxxxxx", 27);
    const QByteArray huge = largest + ", " + repeated("parameter%d=\"xxxxxxxx\"", 4000);
    const int users = 2500;
    [[maybe_unused]] const qint64 residentBefore = residentBytes();
    WendrelAuth auth;
    for (int i = 0; i < users; ++i) {
        const QString user = "user" + QString::number(i);
        ASSERT_EQ(auth.answer(ORIGIN, largest, "GET", "/", user, CIRCLE, false).refusal,
                  Refusal::None);
        if (i % 100 == 0) {
            ASSERT_EQ(auth.answer(ORIGIN, huge, "GET", "/", user + 'x', CIRCLE, false).refusal,
                      Refusal::Unanswerable);
        }
        ASSERT_LE(auth.cacheBytes(), WendrelAuth::maxCacheBytes);
        // Kept in use, so never the least recently used.
        ASSERT_FALSE(auth.before(ORIGIN, "GET", "/", "user0", CIRCLE).isEmpty()) << i;
    }
    EXPECT_GT(auth.cacheBytes(), WendrelAuth::maxCacheBytes * 9 / 10);
    EXPECT_FALSE(
        auth.before(ORIGIN, "GET", "/", "user" + QString::number(users - 1), CIRCLE).isEmpty());
    EXPECT_TRUE(auth.before(ORIGIN, "GET", "/", "user1", CIRCLE).isEmpty());
    // With the allocator's slack (1.3 MiB is held here): an unbounded cache would hold 2,500 x
    // 1.9 KiB, and one that counted the nonce alone 2.6 MiB.
#ifndef QUENVAR_ASAN
    if (residentBefore > 0) {
        EXPECT_LT(residentBytes() - residentBefore, 2 * WendrelAuth::maxCacheBytes);
    }
#endif
}

TEST(WendrelAuthTest, MemoryOfWhereDigestWorkedDropsTheOldestFirst) {
    WendrelAuth auth;
    const int users = 20000;
    for (int i = 0; i < users; ++i)
        auth.accepted(ORIGIN, "user" + QString::number(i), CIRCLE);
    const auto basic = [&auth](const QString& user) {
        return auth.answer(ORIGIN, "Basic", "GET", "/", user, CIRCLE, false).refusal;
    };
    EXPECT_EQ(basic("user" + QString::number(users - 1)), Refusal::Downgrade);
    EXPECT_EQ(basic("user0"), Refusal::None);
}

TEST(WendrelAuthTest, TargetAsQtSendsIt) {
    EXPECT_EQ(WendrelAuth::target(QUrl("http://cam:81/a/b.cgi?x=%26&y#f")), "/a/b.cgi?x=%26&y");
    EXPECT_EQ(WendrelAuth::target(QUrl("http://cam?q")), "/?q");
}

} // namespace
