#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <optional>
#include <vector>

struct WendrelSettings;

// The TLS side of the settings: the configuration connections use, and what stands in for
// verification for cameras with certificates of their own. Both kinds of pin are bound to the
// camera: a pinned certificate is trusted as a server's own (leaf) certificate only where that
// server was reached by a name or address the certificate itself names, and a camera pin binds a
// public key to one host (and port). Neither is ever a certificate authority, so a camera's key
// vouches for no other server. Used on the worker thread only.
class WendrelTls {
public:
    struct PinCheck {
        bool trusted = false;
        // When not trusted: the key the server presented and, where pins applied to it, what they
        // expected; for the failure's reason.
        QByteArray detail;
    };

    explicit WendrelTls(const WendrelSettings& settings);

    // Made on first use, as loading the system's roots is slow; nullopt for Qt's default.
    const std::optional<QSslConfiguration>& configuration();
    // Whether leaf, which failed verification, is trusted from the server reached as host (as
    // QUrl::host() gives it) and port.
    PinCheck checkPins(const QSslCertificate& leaf, const QString& host, quint16 port) const;

    // "sha256//" and the base64 of the SHA-256 of the certificate's SubjectPublicKeyInfo (DER):
    // the form of a camera pin; empty when the certificate cannot be read.
    static QByteArray publicKeyPin(const QSslCertificate& certificate);

private:
    struct CameraPin {
        QString host;   // as QUrl::host() gives it
        int port = -1;  // -1: every port
        QByteArray key; // as publicKeyPin() gives it
    };

    void readCameraPins(const QString& path);

    QString caFile;
    bool insecure = false;
    QList<QSslCertificate> pinnedCertificates;
    std::vector<CameraPin> cameraPins;
    bool configured = false;
    std::optional<QSslConfiguration> made;
};
