#include "CamsimProcess.h"

#include "BuildPaths.h"
#include "EventLoopWait.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

CamsimProcess::CamsimProcess(const QStringList& arguments) {
    start(BuildPaths::bin("quenvar-camsim"),
          QStringList{"--listen", host() + ":0", "--log", file("requests.log")} + arguments);
}

std::vector<std::string> CamsimProcess::logLines() const {
    QFile log(file(QStringLiteral("requests.log")));
    std::vector<std::string> lines;
    if (log.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : log.readAll().split('\n')) {
            if (!line.isEmpty())
                lines.push_back(line.toStdString());
        }
    }
    return lines;
}

std::string CamsimProcess::state() const {
    QNetworkAccessManager network;
    const std::unique_ptr<QNetworkReply> reply(network.get(
        QNetworkRequest(QUrl(QStringLiteral("http://%1:%2/_sim/state").arg(host()).arg(port())))));
    runEventLoopUntil([&reply] { return reply->isFinished(); });
    return reply->readAll().toStdString();
}
