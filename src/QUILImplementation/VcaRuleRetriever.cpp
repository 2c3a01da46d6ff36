#include "QUILImplementation/VcaRuleRetriever.h"

#include "PluginQuenvarSettings.h"
#include "QUILImplementation/VcaRuleRetrieverPrivate.h"

VcaRuleRetriever::VcaRuleRetriever()
    : VcaRuleRetriever(nullptr) {}

VcaRuleRetriever::VcaRuleRetriever(IFrameworkTools* tools)
    : VcaRuleRetriever(tools, PluginQuenvarSettings().vcaTimeout) {}

VcaRuleRetriever::VcaRuleRetriever(IFrameworkTools* tools, std::chrono::milliseconds requestTimeout)
    : d(std::make_shared<VcaRuleRetrieverPrivate>(tools ? tools->GetRequestChannel() : nullptr,
                                                  requestTimeout)) {}

VcaRuleRetriever::VcaRuleRetriever(const VcaRuleRetriever& other) = default;
VcaRuleRetriever& VcaRuleRetriever::operator=(const VcaRuleRetriever& other) = default;
VcaRuleRetriever::~VcaRuleRetriever() = default;

void VcaRuleRetriever::getLiveVcaRule(const QString& cameraId, ResponseCallback callback) {
    d->getLiveVcaRule(cameraId, std::move(callback));
}

void VcaRuleRetriever::getRecordingVcaRule(const QList<QString>& locationIDs, quint64 timestamp,
                                           ResponseCallback callback) {
    d->getRecordingVcaRule(locationIDs, timestamp, std::move(callback));
}
