// wendrel-limit-probe PORT COUNT: with at most 256 open files, requests to COUNT distinct servers
// (127.0.0.1, 127.0.0.2, ... on PORT), one after another. Exits with 0 when every one succeeded,
// else prints the first failure and exits with 1.
#include "ReplyRecorder.h"
#include "Wendrel.h"

#include <QCoreApplication>

#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 256;
    if (argc != 3 || setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 2;
    QCoreApplication app(argc, argv);
    const quint16 port = quint16(QByteArray(argv[1]).toUInt());
    const int count = QByteArray(argv[2]).toInt();
    Wendrel client;
    ReplyRecorder recorder;
    for (int i = 0; i < count; ++i) {
        const QString host = QStringLiteral("127.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
        client.Get(host, QStringLiteral("/"), port, false, {}, {}, recorder.callback(i), 10000, {});
        if (!recorder.waitFor(i + 1, 15000) || recorder.first(i).error != QNetworkReply::NoError) {
            std::vector<std::string> said = recorder.said(false);
            said.resize(i + 1, "no answer");
            std::printf("request %d to %s failed: %s\n", i, qPrintable(host), said[i].c_str());
            return 1;
        }
    }
    return 0;
}
