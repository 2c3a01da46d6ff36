#pragma once

#include "PluginFramework.h"

#include <QList>
#include <QString>

// VCA rules from the host's VCA plugin, as the plugin uses them. Each operation starts the fetch
// and returns; callback is answered later, once.
class IVcaRuleRetriever {
public:
    virtual ~IVcaRuleRetriever() = default;

    virtual void getLiveVcaRule(const QString& cameraId, ResponseCallback callback) = 0;
    virtual void getRecordingVcaRule(const QList<QString>& locationIDs, quint64 timestamp,
                                     ResponseCallback callback) = 0;
};
