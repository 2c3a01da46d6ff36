#pragma once

#include "PluginFramework.h"
#include "QuenvarExport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The VCA plugin's commands and replies as text and result maps. Every function reads only its
// arguments, so the retriever's reply handlers need nothing of the retriever, and tests, fuzz
// targets and benchmarks call them directly.
class QUENVAR_EXPORT VcaRuleConversion {
public:
    // The source file that the VCA rule log lines name, whichever file writes them.
    static const char LOG_SOURCE[];

    static QString liveRequestXml(const QString& cameraId);
    static QString recordingRequestXml(const QList<QString>& locationIDs, quint64 timestamp);

    // Reply handlers: each answers callback exactly once.
    static void queryLiveVCARuleCB(bool success, const QString& relayPath,
                                   const QString& statusCode, const QString& replyText, bool flag,
                                   const ResponseCallback& callback);
    static void queryRecordingVCARuleCB(bool success, const QString& statusCode,
                                        const QString& replyText, bool flag,
                                        const ResponseCallback& callback);
    // Whether the host reported failure or the VCA plugin's hexadecimal status code has bit 31.
    static bool replyFailed(bool success, const QString& statusCode);

    // Live reply to the result map: JSON form when the rules declare it, XML form otherwise.
    static QVariantMap convertLiveReply(const QString& replyText, const QString& relayPath);
    static bool isJsonFormat(const QVariant& parsedReply);
    static void convertJsonRules(const QVariant& parsedReply, const QString& relayPath,
                                 QVariantMap& result);
    static void convertXmlRules(const QString& replyText, const QString& relayPath,
                                QVariantMap& result);
    // Rule type to the compact JSON text of each rule of that type, by name; both in Qt's order
    // of JSON keys, which is QString's.
    using RulesByType = QMap<QString, QMap<QString, QByteArray>>;
    static QString rulesToJsonText(const RulesByType& rulesByType);

    // Recording reply to the result map, by location name; invalid when the text is not XML.
    static QVariant convertRecordingReply(const QString& replyText);
    // The raw contents of the JsonRules elements, in document order.
    static QList<QString> extractJsonRules(const QString& text);
};
