#pragma once

#include "ICameraProxy.h"
#include "ISimpleHTTPClient.h"
#include "PluginQuenvarSettings.h"
#include "QuenvarExport.h"

#include <QByteArray>

#include <memory>

// Camera control over the camera's HTTP CGI interface. Keeps no camera state: every operation
// carries the camera's address and credentials in its own parameter map, so one proxy serves every
// camera and may be used from any thread at once.
//
// Each operation calls its callback exactly once, from the client's reply callback; nothing is
// answered before the operation returns. The map's "port" reaches the client as the caller gave
// it (HttpRequestOptions::callerPort), so that the client refuses one outside 0..65535 instead of
// sending to its low 16 bits.
class QUENVAR_EXPORT CameraProxy : public ICameraProxy {
public:
    // With the product's settings and a Wendrel of its own.
    CameraProxy();
    // Takes the camera request time-out and body limit of settings; without a client, makes a
    // Wendrel of its own.
    explicit CameraProxy(const PluginQuenvarSettings& settings,
                         std::shared_ptr<ISimpleHTTPClient> client = nullptr);
    CameraProxy(const CameraProxy& other);
    CameraProxy& operator=(const CameraProxy& other);
    ~CameraProxy() override;

    void getPTZIdleAction(const QVariantMap& params,
                          const std::function<void(bool, const QVariantMap&)>& callback) override;
    void setPTZIdleAction(const QVariantMap& params,
                          const std::function<void(bool)>& callback) override;
    void getPTZTrackingType(const QVariantMap& params,
                            const std::function<void(bool, const QVariantMap&)>& callback) override;
    void setPTZTrackingType(const QVariantMap& params,
                            const std::function<void(bool)>& callback) override;
    void stopPTZMovement(const QVariantMap& params,
                         const std::function<void(bool)>& callback) override;
    void areaZoom(const QVariantMap& params, const std::function<void(bool)>& callback) override;
    void
    gotoSmartTrackingAdvPreset(const QVariantMap& params,
                               const std::function<void(bool, const QVariant&)>& callback) override;
    void getSmartTrackingAdvPresetList(
        const QVariantMap& params,
        const std::function<void(bool, QList<QString>)>& callback) override;

    // Must not race with operations: set it before the proxy is shared between threads.
    void setHTTPClient(std::shared_ptr<ISimpleHTTPClient> client);

private:
    // What every camera request carries besides its own arguments.
    struct Limits {
        uint timeout; // in milliseconds, as the client takes it
        qint64 maxBodyBytes;
    };

    // The area-zoom steps hold the client weakly, not the proxy: a proxy released mid-zoom is
    // never touched again, and its client (with what it has pending) goes with it as usual.
    using WeakClient = std::weak_ptr<ISimpleHTTPClient>;
    static void getRatio(const WeakClient& client, const Limits& limits, const QVariantMap& params,
                         const std::function<void(bool)>& callback);
    static void setCenterPosition(const WeakClient& client, const Limits& limits,
                                  const QVariantMap& params, double currentRatio, double maxRatio,
                                  const std::function<void(bool)>& callback);
    static void setRatio(const WeakClient& client, const Limits& limits, const QVariantMap& params,
                         double currentRatio, double maxRatio,
                         const std::function<void(bool)>& callback);

    // idempotent: the body sets values, so that the client may send it again.
    void postData(const QVariantMap& params, const QByteArray& data, const QString& path,
                  bool idempotent, const std::function<void(bool)>& callback) const;

    // Parsers and body builders read only their argument, so reply callbacks need no proxy.
    static QVariantMap getPTZIdleActionData(const QByteArray& answer);
    static QByteArray ptzIdleActionData(const QVariantMap& params);
    static QVariantMap getPTZTrackingTypeData(const QByteArray& answer);
    static QByteArray ptzTrackingTypeData(const QVariantMap& params);
    static QList<QString> handleGetSmartTrackingAdvPresetList(const QByteArray& answer);

    std::shared_ptr<ISimpleHTTPClient> httpClient;
    Limits limits;
};
