#include "WendrelTls.h"

#include "LogText.h"
#include "Wendrel.h"
#include "WendrelLog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSslSocket>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <openssl/x509.h>

namespace {

// How QUrl writes a host: lower case, IDNA, IPv6 compressed; empty when text is no host.
QString normalHost(const QString& text) {
    QUrl url;
    url.setHost(text);
    return url.host();
}

// The names and addresses the certificate is for: its subjectAltName's, or its CN without one.
bool namesHost(const QSslCertificate& certificate, const QString& host) {
    const auto alternatives = certificate.subjectAlternativeNames();
    QStringList names =
        alternatives.values(QSsl::DnsEntry) + alternatives.values(QSsl::IpAddressEntry);
    if (names.isEmpty())
        names = certificate.subjectInfo(QSslCertificate::CommonName);
    return std::any_of(names.begin(), names.end(),
                       [&host](const QString& name) { return normalHost(name) == host; });
}

// "HOST", "HOST:PORT", "[IPV6]", "[IPV6]:PORT", or a bare IPv6 address, which takes no port.
std::optional<std::pair<QString, int>> readAddress(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^(?:\[([^\]]+)\]|([^:\[\]]+))(?::(\d{1,5}))?$)"));
    const QRegularExpressionMatch match = form.match(text);
    const QString host = normalHost(match.hasMatch() ? match.captured(1) + match.captured(2)
                                    : text.count(QLatin1Char(':')) > 1 ? text
                                                                       : QString());
    const int port = match.captured(3).isEmpty() ? -1 : match.captured(3).toInt();
    if (host.isEmpty() || port == 0 || port > 65535)
        return std::nullopt;
    return std::make_pair(host, port);
}

void logFailure(const QString& message) {
    wendrelLog().print(KalbLogClient::Failure, __FILE__, __LINE__, message);
}

QString logged(const QString& text) {
    return QString::fromLocal8Bit(LogText::of(text));
}

} // namespace

WendrelTls::WendrelTls(const WendrelSettings& settings)
    : caFile(settings.caFile)
    , insecure(settings.insecure) {
    if (insecure)
        logFailure(QStringLiteral("TLS certificate verification is off: any server is trusted"));
    if (!settings.pinnedCertificatesFile.isEmpty()) {
        pinnedCertificates = QSslCertificate::fromPath(settings.pinnedCertificatesFile, QSsl::Pem);
        if (pinnedCertificates.isEmpty())
            logFailure(
                QStringLiteral("no PEM certificate read from the pinned certificates file ") +
                logged(settings.pinnedCertificatesFile));
    }
    if (!settings.cameraPinsFile.isEmpty())
        readCameraPins(settings.cameraPinsFile);
}

const std::optional<QSslConfiguration>& WendrelTls::configuration() {
    if (configured)
        return made;
    configured = true;
    if (insecure) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        made = configuration;
    } else if (!caFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (extra.isEmpty())
            logFailure(QStringLiteral("no PEM certificate read from CA file ") + logged(caFile));
        // Adding certificates stops Qt's on-demand loading of the system's roots: keep them.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
        made = configuration;
    }
    return made;
}

WendrelTls::PinCheck WendrelTls::checkPins(const QSslCertificate& leaf, const QString& host,
                                           quint16 port) const {
    if (leaf.isNull())
        return {};
    const QByteArray key = publicKeyPin(leaf);
    QByteArrayList expected;
    for (const CameraPin& pin : cameraPins) {
        if (pin.host != host || (pin.port >= 0 && pin.port != port))
            continue;
        if (!key.isEmpty() && pin.key == key)
            return {true, {}};
        expected.append(pin.key);
    }
    const bool pinned = pinnedCertificates.contains(leaf);
    if (pinned && namesHost(leaf, host))
        return {true, {}};
    QByteArray detail = ", public key " + key;
    if (!expected.isEmpty())
        detail += "; the camera pins for this address expect " + expected.join(" or ");
    else if (pinned)
        detail += "; a pinned certificate, but it does not name " + LogText::of(host) +
                  " and no camera pin binds its key to it";
    return {false, detail};
}

QByteArray WendrelTls::publicKeyPin(const QSslCertificate& certificate) {
    const QByteArray der = certificate.toDer();
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    const std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &cursor, der.size()),
                                                           &X509_free);
    if (!x509)
        return {};
    unsigned char* spki = nullptr;
    const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x509.get()), &spki);
    if (size <= 0)
        return {};
    const QByteArray hash = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(spki), size), QCryptographicHash::Sha256);
    OPENSSL_free(spki);
    return "sha256//" + hash.toBase64();
}

// A malformed line is reported and skipped: it never widens what is trusted.
void WendrelTls::readCameraPins(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        logFailure(QStringLiteral("camera pins file %1 not read: %2")
                       .arg(logged(path), logged(file.errorString())));
        return;
    }
    static const QRegularExpression fields(QStringLiteral(R"(^(\S+)\s+sha256//(\S+)$)"));
    for (int number = 1; !file.atEnd(); ++number) {
        const QString text = QString::fromUtf8(file.readLine()).trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch match = fields.match(text);
        const auto address = readAddress(match.captured(1));
        const auto key = QByteArray::fromBase64Encoding(match.captured(2).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
        const char* problem = nullptr;
        if (!match.hasMatch() || !address)
            problem = "not HOST[:PORT] sha256//BASE64";
        else if (!key || key.decoded.size() != 32)
            problem = "the key is not the base64 of a SHA-256 (32 bytes)";
        if (problem) {
            logFailure(QStringLiteral("camera pins file %1, line %2 ignored: %3")
                           .arg(logged(path))
                           .arg(number)
                           .arg(QLatin1String(problem)));
            continue;
        }
        cameraPins.push_back(
            {address->first, address->second, "sha256//" + key.decoded.toBase64()});
    }
}
