// Rule requests to a VCA plugin that never answers, through the host's request channel: the host
// answers each at its deadline, which is the plugin's VCA time-out (shortened here), and each
// client is answered exactly once with the failure result, also when the VCA plugin answers late.
#include "AnswerLedger.h"
#include "PluginHost.h"
#include "PluginQuenvar.h"
#include "QuenvarPluginIds.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

const int VCA_TIMEOUT_MS = 500;

class SilentVcaPlugin : public IPluginObjectBase {
    Q_OBJECT

public:
    bool InitialPluginBase(IFrameworkTools*) override { return true; }
    void Request(const QString&, const QVariant&, const RequestSenderInfo&,
                 ResponseCallback callback) override {
        unanswered.append(callback);
    }
    void RequestBlock(const QString&, const QVariant&, const RequestSenderInfo&,
                      IResponser&) override {}
    void SubscribeEventBlock(const QString&, const QString&, const QVariant&,
                             const RequestSenderInfo&, IResponser&) override {}
    void UnsubscribeEventBlock(const QString&, const QVariant&, IResponser&) override {}

    QList<ResponseCallback> unanswered;

signals:
    void vcaMetadataChanged(const QString& cameraID);
};

QJsonObject metaData(const char* id, const QStringList& commands = {}) {
    return {{"IID", QUENVAR_PLUGIN_INTERFACE_IID},
            {"MetaData",
             QJsonObject{{"PluginID", id}, {"Commands", QJsonArray::fromStringList(commands)}}}};
}

} // namespace

TEST(VcaFaultTest, ARuleRequestNeverAnsweredFailsAtTheDeadline) {
    // The plugins outlive the host, which drops what is still pending for them first.
    SilentVcaPlugin vca;
    PluginQuenvarSettings settings;
    settings.vcaTimeout = std::chrono::milliseconds(VCA_TIMEOUT_MS);
    PluginQuenvar plugin(settings);
    AnswerLedger ledger;
    {
        PluginHost host;
        ASSERT_TRUE(host.addPlugin(
            &vca, metaData(QUENVAR_VCA_PLUGIN_ID_TEXT, {"GetVCARules", "GetRecordingVCARules"}),
            "silent VCA plugin"));
        ASSERT_TRUE(host.addPlugin(&plugin, metaData(QUENVAR_PLUGIN_ID_TEXT), "PluginQuenvar"));
        host.start();
        plugin.Request("retrieveVcaRawRuleInfo", "cam", {}, ledger.callback());
        plugin.Request("getRecordingVCARule", QVariantMap{{"locationIDs", QStringList{"L"}}}, {},
                       ledger.callback());
        ASSERT_TRUE(ledger.waitForAll(VCA_TIMEOUT_MS * 10));
        for (const ResponseCallback& late : vca.unanswered)
            late(true, "0", QString(), "<GetVCARulesRes/>");
        QCoreApplication::processEvents();
    }
    const QString answers[] = {
        R"({"code":"-1","handled":false,"message":"","payload":{"camID":"","isJSON":false,)"
        R"("relayPath":"","rules":"<?xml version='1.0' encoding='UTF-8'?><Rules></Rules>"}})",
        R"({"code":"-1","handled":false,"message":"","payload":null})"};
    for (int id = 0; id < 2; ++id) {
        const AnswerLedger::Entry answer = ledger.entry(id);
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(QJsonDocument(answer.first).toJson(QJsonDocument::Compact), answers[id]);
        // The host's timer is a precise one; the margin is for rounding to milliseconds.
        EXPECT_GE(answer.elapsedMs, VCA_TIMEOUT_MS - 5);
    }
}

#include "VcaFaultTest.moc"
