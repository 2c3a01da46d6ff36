#pragma once

#include "camera/ICameraProxy.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <type_traits>

// Records every camera operation for a test to complete later, with the payload converted to the
// callback's type, or at once from onCall, which may also throw. With succeedAtOnce each succeeds
// at once unrecorded, so that a benchmark measures the caller's own cost.
class FakeCameraProxy : public ICameraProxy {
public:
    using Complete = std::function<void(bool ok, const QVariant& payload)>;
    using Done = std::function<void(bool)>;
    using WithMap = std::function<void(bool, const QVariantMap&)>;

    void getPTZIdleAction(const QVariantMap&, const WithMap& callback) override {
        record(callback);
    }
    void setPTZIdleAction(const QVariantMap&, const Done& callback) override { record(callback); }
    void getPTZTrackingType(const QVariantMap&, const WithMap& callback) override {
        record(callback);
    }
    void setPTZTrackingType(const QVariantMap&, const Done& callback) override { record(callback); }
    void stopPTZMovement(const QVariantMap&, const Done& callback) override { record(callback); }
    void areaZoom(const QVariantMap&, const Done& callback) override { record(callback); }
    void gotoSmartTrackingAdvPreset(
        const QVariantMap&, const std::function<void(bool, const QVariant&)>& callback) override {
        record(callback);
    }
    void getSmartTrackingAdvPresetList(
        const QVariantMap&, const std::function<void(bool, QList<QString>)>& callback) override {
        record(callback);
    }

    bool succeedAtOnce = false;
    QList<Complete> calls;
    std::function<void(const Complete&)> onCall;

private:
    template <typename... Result>
    void record(const std::function<void(bool, Result...)>& callback) {
        if (succeedAtOnce) {
            callback(true, std::decay_t<Result>()...);
            return;
        }
        calls.append([callback](bool ok, const QVariant& payload) {
            callback(ok, qvariant_cast<std::decay_t<Result>>(payload)...);
        });
        if (onCall)
            onCall(calls.last());
    }
};
