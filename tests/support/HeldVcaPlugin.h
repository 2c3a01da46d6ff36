#pragma once

#include "PluginFramework.h"
#include "QuenvarPluginIds.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <vector>

// Plays the VCA plugin in a host: holds every request until the test answers it, from any thread.
// A test lists this header among its sources, for moc.
class HeldVcaPlugin : public IPluginObjectBase {
    Q_OBJECT

public:
    static QJsonObject metaData() {
        return {{"MetaData",
                 QJsonObject{{"PluginID", QUENVAR_VCA_PLUGIN_ID_TEXT},
                             {"Commands", QJsonArray{"GetVCARules", "GetRecordingVCARules"}}}}};
    }

    bool InitialPluginBase(IFrameworkTools*) override { return true; }
    void Request(const QString&, const QVariant&, const RequestSenderInfo&,
                 ResponseCallback callback) override {
        std::lock_guard<std::mutex> lock(mutex);
        held.push_back(std::move(callback));
        ++received;
    }
    void RequestBlock(const QString&, const QVariant&, const RequestSenderInfo&,
                      IResponser&) override {}
    void SubscribeEventBlock(const QString&, const QString&, const QVariant&,
                             const RequestSenderInfo&, IResponser&) override {}
    void UnsubscribeEventBlock(const QString&, const QVariant&, IResponser&) override {}

    // Answers the oldest requests held, all but keep, each with success and no rules.
    void answer(std::size_t keep = 0) {
        std::vector<ResponseCallback> oldest;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto end = held.end() - static_cast<std::ptrdiff_t>(std::min(keep, held.size()));
            oldest.assign(std::make_move_iterator(held.begin()), std::make_move_iterator(end));
            held.erase(held.begin(), end);
        }
        for (const ResponseCallback& callback : oldest)
            callback(true, "0", "", QStringLiteral("<GetVCARulesRes/>"));
    }

    std::atomic<int> received{0};

signals:
    void vcaMetadataChanged(const QString& cameraID);

private:
    std::mutex mutex;
    std::vector<ResponseCallback> held;
};
