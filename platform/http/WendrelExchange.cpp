#include "WendrelExchange.h"

#include "LogText.h"
#include "WendrelAuth.h"
#include "WendrelChallenge.h"
#include "WendrelRequestWriter.h"
#include "WendrelUrl.h"

#include <optional>
#include <utility>

namespace {

QByteArray schemeOf(const QByteArray& authorization) {
    return authorization.left(authorization.indexOf(' '));
}

} // namespace

WendrelExchange::WendrelExchange(WendrelRequest request, QString origin)
    : current(std::move(request))
    , originKey(std::move(origin)) {}

QByteArray WendrelExchange::message(WendrelAuth& auth) {
    QByteArray sent = std::exchange(authorization, QByteArray());
    if (current.bearer)
        sent = "Bearer " + current.password.toUtf8();
    else if (sent.isEmpty() && hasCredentials())
        sent = auth.before(originKey, current.method, target(), current.user, current.password);
    sentScheme = current.bearer ? QByteArray() : schemeOf(sent);
    return WendrelRequestWriter::write(current, target(), sent);
}

WendrelExchange::Next WendrelExchange::next(const WendrelConnection::Outcome& outcome,
                                            WendrelAuth& auth) {
    // A kept-alive connection that the server had closed in the meantime: once more on a new
    // one, as cameras close idle connections as a request arrives. Only an idempotent request,
    // which may run twice (RFC 9110, 9.2.2): another that went out may have been acted on.
    if (outcome.failure.failed()) {
        if (outcome.failure.error == QNetworkReply::RemoteHostClosedError && !outcome.answerBegan &&
            outcome.connectionReused && !resent && current.idempotent) {
            resent = true;
            return {Action::SendOnNewConnection, {}};
        }
        return {Action::Complete, outcome.failure};
    }
    const WendrelResponseReader::Answer& answer = outcome.answer;
    if (answer.status != 401 && sentScheme == "Digest")
        auth.accepted(originKey, current.user, current.password);
    if (answer.status == 401)
        return challenged(outcome, auth);
    const QByteArray status =
        "HTTP " + QByteArray::number(answer.status) + ' ' + LogText::of(answer.reason);
    if (answer.status >= 300 && answer.status < 400)
        return redirected(outcome, status);
    const QNetworkReply::NetworkError error = statusError(answer.status);
    if (error == QNetworkReply::NoError)
        return {Action::Complete, {}};
    return {Action::Complete, {error, WendrelStatistics::HttpError, status}};
}

QNetworkReply::NetworkError WendrelExchange::statusError(int status) {
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        if (status > 500)
            return QNetworkReply::UnknownServerError;
        return status >= 400 ? QNetworkReply::UnknownContentError : QNetworkReply::NoError;
    }
}

// Bearer requests carry their token and answer no challenge.
bool WendrelExchange::hasCredentials() const {
    return !current.bearer && !(current.user.isEmpty() && current.password.isEmpty());
}

// Answers the challenge once, so that rejected credentials end the request; once more when the
// server only renewed its nonce (RFC 7616, stale=true).
WendrelExchange::Next WendrelExchange::challenged(const WendrelConnection::Outcome& outcome,
                                                  WendrelAuth& auth) {
    const QByteArray offered = LogText::of(outcome.answer.challenges);
    if (!hasCredentials())
        return {Action::Complete,
                {QNetworkReply::AuthenticationRequiredError, WendrelStatistics::CredentialsRejected,
                 current.bearer ? "bearer token rejected (HTTP 401)"
                                : "authentication required, but no credentials were given "
                                  "(the server offers: " +
                                      offered + ')'}};
    if (challengeAnswered) {
        const std::optional<WendrelChallenge> renewed =
            WendrelChallenge::choose(outcome.answer.challenges);
        if (staleAnswered || sentScheme != "Digest" || !renewed || !renewed->stale) {
            auth.forget(originKey, current.user, current.password);
            return {Action::Complete,
                    {QNetworkReply::AuthenticationRequiredError,
                     WendrelStatistics::CredentialsRejected,
                     "credentials rejected (" + sentScheme + ")"}};
        }
        staleAnswered = true;
    }
    const WendrelAuth::Answer answered =
        auth.answer(originKey, outcome.answer.challenges, current.method, target(), current.user,
                    current.password, WendrelUrl::isHttps(current.url));
    if (answered.refusal == WendrelAuth::Answer::Refusal::Downgrade)
        return {Action::Complete,
                {QNetworkReply::AuthenticationRequiredError, WendrelStatistics::CredentialsRejected,
                 "credentials rejected: downgrade refused (the server asks for Basic over plain "
                 "HTTP, where Digest had worked with the same credentials)"}};
    if (answered.authorization.isEmpty())
        return {Action::Complete,
                {QNetworkReply::AuthenticationRequiredError, WendrelStatistics::CredentialsRejected,
                 "authentication required, but no challenge can be answered (the server "
                 "offers: " +
                     offered + ')'}};
    authorization = answered.authorization;
    challengeAnswered = true;
    return {Action::Send, {}};
}

// Follows a redirect to the same scheme, host and port, with the same credentials: 301, 302 and
// 303 for a GET or HEAD, 307 and 308 for any method, with its body. Anything else of 3xx ends the
// request as failed, so that an answer that did not do what was asked never passes for success.
WendrelExchange::Next WendrelExchange::redirected(const WendrelConnection::Outcome& outcome,
                                                  const QByteArray& status) {
    const WendrelResponseReader::Answer& answer = outcome.answer;
    const QByteArray location = LogText::of(answer.location);
    const auto refused = [](QNetworkReply::NetworkError error, const QByteArray& reason) {
        return Next{Action::Complete, {error, WendrelStatistics::RedirectNotFollowed, reason}};
    };
    const bool keepsMethod = answer.status == 307 || answer.status == 308;
    if (!keepsMethod && answer.status != 301 && answer.status != 302 && answer.status != 303)
        return refused(QNetworkReply::ProtocolFailure, status + ": not a redirect to follow");
    if (answer.location.isEmpty())
        return refused(QNetworkReply::ProtocolFailure, status + " without a Location");
    if (!keepsMethod && current.method != "GET" && current.method != "HEAD")
        return refused(QNetworkReply::ProtocolFailure, "redirect of a " + current.method +
                                                           " not followed (" + status +
                                                           ", Location: " + location + ')');
    const QUrl next = current.url.resolved(QUrl::fromEncoded(answer.location));
    if (!next.isValid() || !WendrelUrl::isHttp(next))
        return refused(QNetworkReply::ProtocolFailure,
                       "redirect to an unsupported or invalid URL refused (Location: " + location +
                           ')');
    if (WendrelUrl::origin(next) != originKey)
        return refused(QNetworkReply::InsecureRedirectError,
                       "redirect to another origin refused (Location: " + location + ')');
    if (++redirects > maxRedirects)
        return refused(QNetworkReply::TooManyRedirectsError,
                       "more than " + QByteArray::number(maxRedirects) + " redirects");
    current.url = next;
    challengeAnswered = staleAnswered = false;
    return {Action::Send, {}};
}

QByteArray WendrelExchange::target() const {
    return WendrelAuth::target(current.url);
}
