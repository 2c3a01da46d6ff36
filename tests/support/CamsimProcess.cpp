#include "CamsimProcess.h"

#include "BuildPaths.h"
#include "EventLoopWait.h"
#include "TestFiles.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

CamsimProcess::CamsimProcess(const QStringList& arguments) {
    start(BuildPaths::bin("quenvar-camsim"),
          QStringList{"--listen", host() + ":0", "--log", file("requests.log")} + arguments);
}

std::vector<std::string> CamsimProcess::logLines() const {
    std::vector<std::string> lines;
    for (const QByteArray& line : readFile(file(QStringLiteral("requests.log"))).split('\n')) {
        if (!line.isEmpty())
            lines.push_back(line.toStdString());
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
