#include "TestCertificate.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>

bool makeTestCertificate(const QString& folder, const QString& name, const QString& signer,
                         const QString& altNames) {
    const QString path = folder + '/' + name;
    const QString issuer = folder + '/' + signer;
    QStringList subject =
        signer.isEmpty()
            ? QStringList{"-subj", "/CN=" + name}
            : QStringList{"-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                          "-CA",   issuer + ".pem", "-CAkey",  issuer + ".key"};
    if (!altNames.isEmpty())
        subject += {"-addext", "subjectAltName=" + altNames};
    return QProcess::execute(QStringLiteral("openssl"),
                             QStringList{"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                                         "-keyout", path + ".key", "-out", path + ".pem"} +
                                 subject) == 0;
}

QSslConfiguration servingTestCertificate(const QString& folder, const QString& name) {
    QFile key(folder + '/' + name + ".key");
    key.open(QIODevice::ReadOnly);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
    configuration.setLocalCertificate(
        QSslCertificate::fromPath(folder + '/' + name + ".pem").value(0));
    return configuration;
}
