#pragma once

#include "QUILImplementation/VcaRuleRetriever.h"

// The retriever's state, shared by its copies: the host's request channel and the time-out that
// each request asks of the host. The reply handlers hold nothing of this object, so an answer that
// arrives after the retriever is gone is still converted and answered.
class VcaRuleRetriever::VcaRuleRetrieverPrivate {
public:
    VcaRuleRetrieverPrivate(IPluginRequestChannel* requestChannel,
                            std::chrono::milliseconds requestTimeout)
        : requestChannel(requestChannel)
        , requestTimeout(requestTimeout) {}

    // Without a request channel both answer "-1" at once.
    void getLiveVcaRule(const QString& cameraId, ResponseCallback callback);
    void getRecordingVcaRule(const QList<QString>& locationIDs, quint64 timestamp,
                             ResponseCallback callback);

private:
    // One request to the VCA plugin, from this plugin; reply answers it later.
    void send(int kind, const QString& command, const QString& content,
              PluginReplyCallback reply) const;

    // Owned by the host; null when the host handed out none.
    IPluginRequestChannel* const requestChannel;
    const std::chrono::milliseconds requestTimeout;
};
