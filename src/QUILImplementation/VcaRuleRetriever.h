#pragma once

#include "QUILImplementation/IVcaRuleRetriever.h"
#include "QuenvarExport.h"

#include <chrono>
#include <memory>

// Fetches VCA rules from the host's VCA plugin and answers with them converted. Copies share
// one private object.
class QUENVAR_EXPORT VcaRuleRetriever : public IVcaRuleRetriever {
public:
    class VcaRuleRetrieverPrivate;

    // Without the host's request channel: every operation answers "-1".
    VcaRuleRetriever();
    explicit VcaRuleRetriever(IFrameworkTools* tools);
    // requestTimeout: how long the host waits for the VCA plugin's answer to each request.
    VcaRuleRetriever(IFrameworkTools* tools, std::chrono::milliseconds requestTimeout);
    VcaRuleRetriever(const VcaRuleRetriever& other);
    VcaRuleRetriever& operator=(const VcaRuleRetriever& other);
    ~VcaRuleRetriever() override;

    void getLiveVcaRule(const QString& cameraId, ResponseCallback callback) override;
    void getRecordingVcaRule(const QList<QString>& locationIDs, quint64 timestamp,
                             ResponseCallback callback) override;

private:
    std::shared_ptr<VcaRuleRetrieverPrivate> d;
};
