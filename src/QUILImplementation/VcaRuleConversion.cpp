/*
 * Turns VCA rule requests into command XML and the VCA plugin's replies into result maps. A live
 * reply is parsed, and if its Rules element declares the json format it is rebuilt as one JSON
 * object of rules grouped by type and name; otherwise the reply text itself is cut down to an XML
 * rules document. A recording reply becomes a map from location name to that location's rules,
 * projection, analysis engine and format flag. The two reply handlers log failures and answer the
 * callback with the converted value.
 */
#include "QUILImplementation/VcaRuleConversion.h"

#include "ClientResponse.h"
#include "LogText.h"
#include "PluginQuenvarDefs.h"
#include "QUILImplementation/JsonNormaliser.h"
#include "QuenvarLog.h"
#include "Trindle.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QUrl>

#include <optional>

namespace {

// Fixed on purpose, not __LINE__: the existing logs of these failures show them at these lines,
// and log filters and the people reading the logs know them by them. Keep them whatever the
// layout of this file.
const int RECORDING_STATUS_FAILURE_LINE = 195;
const int RECORDING_PARSE_FAILURE_LINE = 204;

// Names in the parsed replies.
const QString LIVE_ROOT = QStringLiteral("GetVCARulesRes");
const QString CAMERA = QStringLiteral("Camera");
const QString CAM_NAME = QStringLiteral("CamName");
const QString RULES = QStringLiteral("Rules");
const QString RULE = QStringLiteral("Rule");
const QString FORMAT_ATTRIBUTE = QStringLiteral("@Format");
const QString TYPE_ATTRIBUTE = QStringLiteral("@Type");
const QString NAME_ATTRIBUTE = QStringLiteral("@Name");
const QString TEXT = QStringLiteral("#text");
const QString RECORDING_ROOT = QStringLiteral("GetRecordingVCARulesRes");
const QString LOCATION = QStringLiteral("Location");
const QString LOC_NAME = QStringLiteral("LocName");
const QString JSON_RULES = QStringLiteral("JsonRules");
const QString PROJECTION = QStringLiteral("Projection");
const QString ANALYSIS_ENGINE = QStringLiteral("AnalysisEngine");
const QString JSON_FORMAT = QStringLiteral("json");

// Put in front of every live XML rules result; EMPTY_RULES is used when nothing is left of the
// reply.
const QString XML_DECLARATION = QStringLiteral("<?xml version='1.0' encoding='UTF-8'?>");
const QString EMPTY_RULES = QStringLiteral("<Rules></Rules>");
// Recording rules that are not JSON are wrapped between this prefix and the suffix below to make a
// whole XML rules document.
const QString RECORDING_XML_RULES_PREFIX = QStringLiteral(
    "<?xml version='1.0' encoding='UTF-8'?><Projection /><AE /><Rules Format = \"xml\">");
const QString RECORDING_XML_RULES_SUFFIX = QStringLiteral("</Rules>");
const QString EMPTY_JSON_OBJECT = QStringLiteral("{}");

// CAM_NAME_START needs at least one character of text after the tag, so an empty CamName leaves
// the camera id empty.
const QRegularExpression CAM_NAME_START(QStringLiteral("<CamName>[^<]+"));
const QString CAM_NAME_END = QStringLiteral("</CamName>");
const qsizetype CAM_NAME_START_LENGTH = 9;
const QRegularExpression LIVE_ROOT_TAG(QStringLiteral("</?GetVCARulesRes>"));
const QRegularExpression CAMERA_TAG(QStringLiteral("</?Camera>"));
const QRegularExpression CAM_NAME_ELEMENT(QStringLiteral("<CamName>[^<]+</CamName>"));
const QString CR_LF = QStringLiteral("\r\n");
// Capture 1 holds an element's content; the self-closing alternative captures nothing, so its
// content reads as empty.
const QRegularExpression
    JSON_RULES_ELEMENT(QStringLiteral("<JsonRules>(.*?)<\\/JsonRules>|<JsonRules*.\\/>"));

// A node that is not a map, or that lacks the key, gives an invalid QVariant, so the chained
// lookups below yield an empty value instead of stopping at a missing step.
QVariant valueAt(const QVariant& node, const QString& key) {
    return node.toMap().value(key);
}

QString percentDecoded(const QString& text) {
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// A key that is present but empty decodes to an empty string; only an absent key gives "{}".
QString decodedOrEmptyObject(const QVariantMap& location, const QString& key) {
    const auto it = location.constFind(key);
    return it == location.constEnd() ? EMPTY_JSON_OBJECT : percentDecoded(it.value().toString());
}

// Keeps an identifier from adding elements to a command; ordinary identifiers pass unchanged.
QString xmlEscaped(const QString& text) {
    // toHtmlEscaped covers <, >, & and the double quote; the apostrophe is added so a quoted
    // attribute value cannot be closed either, e.g. a'b becomes a&apos;b.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&apos;"));
}

// Spaces and tabs go from element text, stay in tags and before the first '>'.
QString withoutTextBlanks(const QString& text) {
    // The output is never longer than the input, so it is written into a buffer of the input's
    // size and cut to length at the end. For example "<A> x y </A>" becomes "<A>xy</A>", and the
    // camera id read from this text later has no blanks either.
    QString copy(text.size(), Qt::Uninitialized);
    QChar* out = copy.data();
    bool inText = false;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == u'>')
            inText = true;
        else if (unit == u'<')
            inText = false;
        else if (inText && (unit == u' ' || unit == u'\t'))
            continue;
        *out++ = c;
    }
    copy.truncate(out - copy.constData());
    return copy;
}

} // namespace

const char VcaRuleConversion::LOG_SOURCE[] = "src/QUILImplementation/VcaRuleRetriever";

QString VcaRuleConversion::liveRequestXml(const QString& cameraId) {
    return VCA_GET_VCA_RULES_FORMAT.arg(xmlEscaped(cameraId));
}

QString VcaRuleConversion::recordingRequestXml(const QList<QString>& locationIDs,
                                               quint64 timestamp) {
    QString locations;
    // Each id is escaped and formatted with VCA_LOCATION_FORMAT, in list order; an empty list
    // sends no locations.
    for (const QString& id : locationIDs)
        locations += VCA_LOCATION_FORMAT.arg(xmlEscaped(id));
    // The dispatcher hands over a 32-bit time; its low 32 bits are that time, sign included.
    const auto queryTime = static_cast<qint32>(static_cast<quint32>(timestamp));
    // For example 0xFFFFFFFF gives -1 and 0x100000005 gives 5.
    return VCA_GET_RECORDING_VCA_RULES_FORMAT.arg(QString::number(queryTime), locations);
}

bool VcaRuleConversion::replyFailed(bool success, const QString& statusCode) {
    if (!success)
        return true;
    // Text that is not hexadecimal, or too large for 32 bits, reads as 0.
    bool ok = false;
    // For example "80000001" sets bit 31 and fails the reply, "0" passes, and "zz" or "1FFFFFFFF"
    // give ok false and pass.
    const uint status = statusCode.toUInt(&ok, 16);
    return ok && (status & 0x80000000u) != 0;
}

void VcaRuleConversion::queryLiveVCARuleCB(bool success, const QString& relayPath,
                                           const QString& statusCode, const QString& replyText,
                                           bool flag, const ResponseCallback& callback) {
    const bool failed = replyFailed(success, statusCode);
    if (failed)
        quenvarLog.print(KalbLogClient::Failure, LOG_SOURCE, __LINE__,
                         "%s, getLiveVcaRule failed, %s", "getLiveVcaRule",
                         LogText::of(statusCode).constData());
    // A failed fetch still carries the converted map: subscribers of change events get it.
    ClientResponse::send(callback, flag, !failed, QVariant(convertLiveReply(replyText, relayPath)));
}

void VcaRuleConversion::queryRecordingVCARuleCB(bool success, const QString& statusCode,
                                                const QString& replyText, bool flag,
                                                const ResponseCallback& callback) {
    // A failed status answers with an empty QVariant and the reply is never parsed.
    if (replyFailed(success, statusCode)) {
        quenvarLog.print(KalbLogClient::Failure, LOG_SOURCE, RECORDING_STATUS_FAILURE_LINE,
                         "%s, queryRecordingVCARuleCB failed, %s", "queryRecordingVCARuleCB",
                         LogText::of(statusCode).constData());
        ClientResponse::send(callback, flag, false, QVariant());
        return;
    }
    const QVariant result = convertRecordingReply(replyText);
    // An invalid result means the text did not parse; the whole reply text goes to the log in that
    // case.
    if (!result.isValid()) {
        quenvarLog.print(KalbLogClient::Failure, LOG_SOURCE, RECORDING_PARSE_FAILURE_LINE,
                         "%s, parse message failed, %s", "queryRecordingVCARuleCB",
                         LogText::of(replyText).constData());
        ClientResponse::send(callback, flag, false, QVariant());
        return;
    }
    ClientResponse::send(callback, flag, true, result);
}

QVariantMap VcaRuleConversion::convertLiveReply(const QString& replyText,
                                                const QString& relayPath) {
    Trindle trindle;
    const QVariant parsed = trindle.parse(replyText);
    QVariantMap result;
    if (isJsonFormat(parsed))
        convertJsonRules(parsed, relayPath, result);
    else
        convertXmlRules(replyText, relayPath, result);
    return result;
}

bool VcaRuleConversion::isJsonFormat(const QVariant& parsedReply) {
    // Reads GetVCARulesRes, Camera, Rules and its @Format attribute in turn; a reply that did not
    // parse or lacks any step reads as XML.
    const QVariant rules = valueAt(valueAt(valueAt(parsedReply, LIVE_ROOT), CAMERA), RULES);
    return valueAt(rules, FORMAT_ATTRIBUTE).toString() == JSON_FORMAT;
}

void VcaRuleConversion::convertJsonRules(const QVariant& parsedReply, const QString& relayPath,
                                         QVariantMap& result) {
    const QVariantMap camera = valueAt(valueAt(parsedReply, LIVE_ROOT), CAMERA).toMap();
    const QList<QVariant> rules = Trindle::transContentAsList(valueAt(camera.value(RULES), RULE));
    // The camera id is CamName as the parser read it, unlike the XML form, which cuts it out of
    // the blank-stripped text.
    result.insert(VCA_KEY_CAM_ID, camera.value(CAM_NAME).toString());
    result.insert(VCA_KEY_RELAY_PATH, relayPath);
    result.insert(VCA_KEY_IS_JSON, true);

    RulesByType rulesByType;
    for (const QVariant& entry : rules) {
        const QVariantMap rule = entry.toMap();
        const QString name = percentDecoded(rule.value(NAME_ATTRIBUTE).toString());
        // The text is read as the member of that name of a wrapper object, the name written as a
        // JSON string: a quote or a backslash in it keeps the rule.
        const std::optional<QByteArray> value =
            JsonNormaliser::memberValue(name, rule.value(TEXT).toString().toUtf8());
        // operator[] creates the type's map before the rule is known to be good, so a type whose
        // rules all fail still appears as an empty object, e.g. "T":{}; a repeated name replaces
        // the earlier rule, or removes it when its value cannot be read.
        QMap<QString, QByteArray>& rulesOfType = rulesByType[rule.value(TYPE_ATTRIBUTE).toString()];
        if (value)
            rulesOfType.insert(name, *value);
        else
            rulesOfType.remove(name);
    }
    result.insert(VCA_KEY_RULES, rulesToJsonText(rulesByType));
}

void VcaRuleConversion::convertXmlRules(const QString& replyText, const QString& relayPath,
                                        QVariantMap& result) {
    QString copy = withoutTextBlanks(replyText);

    QString camId;
    // The id runs from after the first "<CamName>" that has text up to the first "</CamName>"; if
    // that closing tag comes earlier, the id stays empty.
    const QRegularExpressionMatch start = CAM_NAME_START.match(copy);
    const qsizetype end = copy.indexOf(CAM_NAME_END);
    if (start.hasMatch() && end >= 0) {
        const qsizetype first = start.capturedStart() + CAM_NAME_START_LENGTH;
        if (end >= first)
            camId = copy.mid(first, end - first);
    }
    result.insert(VCA_KEY_CAM_ID, camId);
    result.insert(VCA_KEY_RELAY_PATH, relayPath);
    result.insert(VCA_KEY_IS_JSON, false);

    // Only the wrapper tags and the CamName element are cut out, and CR LF pairs dropped: for
    // <GetVCARulesRes><Camera><CamName>c1</CamName><Rules>r</Rules></Camera></GetVCARulesRes> the
    // id is c1 and the rules are the XML declaration followed by <Rules>r</Rules>.
    copy.remove(LIVE_ROOT_TAG);
    copy.remove(CAMERA_TAG);
    copy.remove(CAM_NAME_ELEMENT);
    copy.remove(CR_LF);
    result.insert(VCA_KEY_RULES, XML_DECLARATION + (copy.isEmpty() ? EMPTY_RULES : copy));
}

QString VcaRuleConversion::rulesToJsonText(const RulesByType& rulesByType) {
    QByteArray json;
    // Keys go through appendString so names are escaped, while rule values are appended as they
    // are, being JSON text already. Type A with rule r and type B with none give {"A":{"r":<r's
    // JSON>},"B":{}}, both levels in QMap's key order.
    json.append('{');
    for (auto type = rulesByType.constBegin(); type != rulesByType.constEnd(); ++type) {
        if (type != rulesByType.constBegin())
            json.append(',');
        JsonNormaliser::appendString(json, type.key());
        json.append(":{");
        const QMap<QString, QByteArray>& rulesOfType = type.value();
        for (auto rule = rulesOfType.constBegin(); rule != rulesOfType.constEnd(); ++rule) {
            if (rule != rulesOfType.constBegin())
                json.append(',');
            JsonNormaliser::appendString(json, rule.key());
            json.append(':').append(rule.value());
        }
        json.append('}');
    }
    json.append('}');
    return QString::fromUtf8(json);
}

QVariant VcaRuleConversion::convertRecordingReply(const QString& replyText) {
    Trindle trindle;
    const QVariant parsed = trindle.parse(replyText);
    // Text the parser rejects yields an invalid QVariant, which the handler reports as a parse
    // failure; XML with no Location gives a valid empty map instead.
    if (!parsed.isValid() || parsed.isNull())
        return {};
    const QList<QVariant> locations =
        Trindle::transContentAsList(valueAt(valueAt(parsed, RECORDING_ROOT), LOCATION));
    // JsonRules contents are matched in whitespace-collapsed text and paired with the locations by
    // position, so the i-th JsonRules element counts as the i-th location's.
    const QList<QString> contents = extractJsonRules(replyText.simplified());

    QVariantMap result;
    for (qsizetype i = 0; i < locations.size(); ++i) {
        const QVariantMap location = locations.at(i).toMap();
        // A location beyond the last JsonRules element gets the empty content.
        const QString content = i < contents.size() ? contents.at(i) : QString();
        // Empty or brace-led content is the JSON form, whose rules come percent-decoded from the
        // parsed JsonRules value; any other content is taken as XML rules and wrapped.
        const bool json = content.isEmpty() || content.startsWith(QLatin1Char('{'));
        QVariantMap entry;
        entry.insert(VCA_KEY_VCA_RULES,
                     json ? percentDecoded(location.value(JSON_RULES).toString())
                          : RECORDING_XML_RULES_PREFIX + content + RECORDING_XML_RULES_SUFFIX);
        entry.insert(VCA_KEY_PROJECTION, decodedOrEmptyObject(location, PROJECTION));
        entry.insert(VCA_KEY_ANALYSIS_ENGINE, decodedOrEmptyObject(location, ANALYSIS_ENGINE));
        entry.insert(VCA_KEY_IS_JSON, json);
        // Locations are keyed by LocName, so a later location of the same name replaces an earlier
        // one.
        result.insert(location.value(LOC_NAME).toString(), entry);
    }
    return result;
}

QList<QString> VcaRuleConversion::extractJsonRules(const QString& text) {
    QList<QString> contents;
    QRegularExpressionMatchIterator matches = JSON_RULES_ELEMENT.globalMatch(text);
    while (matches.hasNext())
        contents.append(matches.next().captured(1));
    return contents;
}
