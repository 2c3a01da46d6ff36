// The camera answer parsers through the proxy. The first byte picks the operation; the rest answers
// its first request, once with success and once with a failure; later requests get an empty body.
#include "AnsweringHttpClient.h"
#include "PluginCommands.h"
#include "camera/CameraProxy.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdlib>

namespace {

// Never destroyed: at exit, Qt's own statics may already be gone.
CameraProxy* proxy = nullptr;
// Borrowed from the shared pointer handed to the proxy; used only to take the requests recorded so
// far.
AnsweringHttpClient* client = nullptr;
AnsweringHttpClient::Answer firstAnswer;
// The answer function gives firstAnswer to the first request after answered is reset to zero, and
// a default Answer to every later request.
int answered = 0;

// Aborting is how a broken property reaches libFuzzer as a crash.
void expect(bool holds) {
    if (!holds)
        std::abort();
}

const QVariantMap PARAMS =
    keyValues("host=10.0.0.5 port=80 user=admin pass=secret nodeID=node1 zoomCenterX=320 "
              "zoomCenterY=240 viewCellWidth=640 viewCellHeight=480 resolutionWidth=1920 "
              "resolutionHeight=1080 zoomRatio=1.5");

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    new QCoreApplication(*argc, *argv);
    auto answering = std::make_shared<AnsweringHttpClient>([](const QString&) {
        return answered++ == 0 ? firstAnswer : AnsweringHttpClient::Answer();
    });
    client = answering.get();
    proxy = new CameraProxy(PluginQuenvarSettings(), answering);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QRegularExpression digits(QStringLiteral("^\\d*$"));
    if (size == 0)
        return 0;
    // Everything after the selector byte; size is at least one here, so size - 1 cannot wrap.
    const QByteArray body(reinterpret_cast<const char*>(data + 1),
                          static_cast<qsizetype>(size - 1));
    // Each input runs twice: its bytes come back once as a successful answer and once with a
    // time-out.
    for (const auto outcome : {QNetworkReply::NoError, QNetworkReply::TimeoutError}) {
        firstAnswer = {outcome, body};
        answered = 0;
        // Clears the requests left by the previous round, so areaZoom counts only its own.
        client->takeCalls();
        int calls = 0;
        bool succeeded = false;
        // For example, a first byte of 6 gives 2, which picks the preset list.
        switch (data[0] % 4) {
        case 0:
            proxy->getPTZIdleAction(PARAMS, [&](bool, const QVariantMap& result) {
                ++calls;
                const QString enabled = result.value("enabled").toString();
                // At most two entries; enabled is empty or a single digit, and interval holds only
                // digits, whatever the body held.
                expect(result.size() <= 2 && enabled.size() <= 1 &&
                       digits.match(enabled).hasMatch() &&
                       digits.match(result.value("interval").toString()).hasMatch());
            });
            break;
        case 1:
            proxy->getPTZTrackingType(PARAMS, [&](bool, const QVariantMap& result) {
                ++calls;
                const QString type = result.value("type").toString();
                expect(result.size() == 2 && result.value("nodeID") == "node1" &&
                       type == type.trimmed());
            });
            break;
        case 2:
            proxy->getSmartTrackingAdvPresetList(PARAMS, [&](bool ok, QList<QString> presets) {
                ++calls;
                // A failed read must come with an empty list.
                expect(ok || presets.isEmpty());
            });
            break;
        default:
            proxy->areaZoom(PARAMS, [&](bool ok) {
                ++calls;
                succeeded = ok;
            });
            const std::vector<std::string> sent = client->takeCalls();
            bool number = false;
            // On success, three requests went out, and the third carries a numeric setratio value
            // in its second blank-separated field; on failure, only the first went out.
            if (sent.size() == 3)
                QString::fromStdString(sent[2])
                    .section(' ', 1, 1)
                    .section("&setratio=", 1)
                    .toDouble(&number);
            expect(succeeded == (outcome == QNetworkReply::NoError) &&
                   (succeeded ? number : sent.size() == 1));
        }
        // The callback must have run exactly once by the time the call returns.
        expect(calls == 1);
    }
    return 0;
}
