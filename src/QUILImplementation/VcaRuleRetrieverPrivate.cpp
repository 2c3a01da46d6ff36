#include "QUILImplementation/VcaRuleRetrieverPrivate.h"

#include "ClientResponse.h"
#include "DeliveryGate.h"
#include "LogText.h"
#include "OwnedCopy.h"
#include "PluginQuenvarDefs.h"
#include "QUILImplementation/VcaRuleConversion.h"
#include "QuenvarLog.h"

#include <exception>

namespace {

const int LIVE_REQUEST_KIND = 1;
const int RECORDING_REQUEST_KIND = 4;

void logFailure(const char* tag, const QString& command, const char* error) {
    quenvarLog.print(KalbLogClient::Failure, VcaRuleConversion::LOG_SOURCE, __LINE__,
                     "%s, %s failed, %s", tag, LogText::of(command).constData(),
                     LogText::ofError(error).constData());
}

// The host calls reply handlers from its own code, where nothing may escape. An exception before
// the handler has answered fails the request with the reply's flag; one from the answer itself
// (the client's callback) is only logged, so the client is answered exactly once.
template <typename Handler>
void guarded(const char* tag, const QString& command, bool flag, const ResponseCallback& callback,
             Handler&& handler) {
    bool answered = false;
    const ResponseCallback once = [&answered, &callback](bool handled, const QString& code,
                                                         const QString& message,
                                                         const QVariant& payload) {
        answered = true;
        if (callback)
            callback(handled, code, message, payload);
    };
    try {
        handler(once);
        return;
    } catch (const std::exception& error) {
        logFailure(tag, command, error.what());
    } catch (...) {
        logFailure(tag, command, nullptr);
    }
    if (answered)
        return;
    try {
        ClientResponse::send(callback, flag, false, QVariant());
    } catch (...) {
        logFailure(tag, command, nullptr);
    }
}

} // namespace

void VcaRuleRetriever::VcaRuleRetrieverPrivate::getLiveVcaRule(const QString& cameraId,
                                                               ResponseCallback callback) {
    if (!requestChannel) {
        ClientResponse::send(callback, false, false, QVariant());
        return;
    }
    send(LIVE_REQUEST_KIND, VCA_CMD_GET_VCA_RULES, VcaRuleConversion::liveRequestXml(cameraId),
         [callback = std::move(callback)](bool success, const QString&, const QString& relayPath,
                                          const QString& statusCode, const QString& replyText,
                                          bool flag) {
             guarded("queryLiveVCARuleCB", VCA_CMD_GET_VCA_RULES, flag, callback,
                     [&](const ResponseCallback& once) {
                         VcaRuleConversion::queryLiveVCARuleCB(success, relayPath, statusCode,
                                                               replyText, flag, once);
                     });
         });
}

void VcaRuleRetriever::VcaRuleRetrieverPrivate::getRecordingVcaRule(
    const QList<QString>& locationIDs, quint64 timestamp, ResponseCallback callback) {
    if (!requestChannel) {
        ClientResponse::send(callback, false, false, QVariant());
        return;
    }
    send(RECORDING_REQUEST_KIND, VCA_CMD_GET_RECORDING_VCA_RULES,
         VcaRuleConversion::recordingRequestXml(locationIDs, timestamp),
         [callback = std::move(callback)](bool success, const QString&, const QString&,
                                          const QString& statusCode, const QString& replyText,
                                          bool flag) {
             guarded("queryRecordingVCARuleCB", VCA_CMD_GET_RECORDING_VCA_RULES, flag, callback,
                     [&](const ResponseCallback& once) {
                         VcaRuleConversion::queryRecordingVCARuleCB(success, statusCode, replyText,
                                                                    flag, once);
                     });
         });
}

void VcaRuleRetriever::VcaRuleRetrieverPrivate::send(int kind, const QString& command,
                                                     const QString& content,
                                                     PluginReplyCallback reply) const {
    PluginRequestInfo info;
    info.flag = false;
    info.timeoutMs = static_cast<qint32>(requestTimeout.count());
    info.content = OwnedCopy::of(content);
    info.callback = std::move(reply);
    if (replyGate) {
        info.callback = [gate = replyGate, reply = std::move(info.callback),
                         command](bool success, const QString& message, const QString& relayPath,
                                  const QString& statusCode, const QString& replyText, bool flag) {
            // The handler catches its own exceptions; this is for the gate's bookkeeping.
            try {
                gate->pass(
                    [&] { reply(success, message, relayPath, statusCode, replyText, flag); });
            } catch (const std::exception& error) {
                logFailure("VcaRuleRetrieverPrivate::send", command, error.what());
            } catch (...) {
                logFailure("VcaRuleRetrieverPrivate::send", command, nullptr);
            }
        };
    }
    const IPluginRequestChannel::Context context = requestChannel->GetRequestContext();
    // The host keeps what it is sent, also beyond the module's unloading.
    requestChannel->SendRequest(OwnedCopy::of(PLUGIN_ID), context, kind, OwnedCopy::of(command),
                                info);
}
