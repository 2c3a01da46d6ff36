// Rule requests to a VCA plugin that never answers, through the host's request channel: the host
// answers each at its deadline, which is the plugin's VCA time-out (shortened here), and each
// client is answered exactly once with the failure result, also when the VCA plugin answers late.
#include "AnswerLedger.h"
#include "HeldVcaPlugin.h"
#include "PluginHost.h"
#include "PluginQuenvar.h"
#include "QuenvarPluginIds.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

const int VCA_TIMEOUT_MS = 500;

} // namespace

TEST(VcaFaultTest, ARuleRequestNeverAnsweredFailsAtTheDeadline) {
    // The plugins outlive the host, which drops what is still pending for them first.
    HeldVcaPlugin vca;
    PluginQuenvarSettings settings;
    settings.vcaTimeout = std::chrono::milliseconds(VCA_TIMEOUT_MS);
    PluginQuenvar plugin(settings);
    AnswerLedger ledger;
    {
        PluginHost host;
        ASSERT_TRUE(host.addPlugin(&vca, HeldVcaPlugin::metaData(), "silent VCA plugin"));
        ASSERT_TRUE(host.addPlugin(
            &plugin, {{"MetaData", QJsonObject{{"PluginID", QUENVAR_PLUGIN_ID_TEXT}}}},
            "PluginQuenvar"));
        host.start();
        plugin.Request("retrieveVcaRawRuleInfo", "cam", {}, ledger.callback());
        plugin.Request("getRecordingVCARule", QVariantMap{{"locationIDs", QStringList{"L"}}}, {},
                       ledger.callback());
        ASSERT_TRUE(ledger.waitForAll(VCA_TIMEOUT_MS * 10));
        vca.answer();
        QCoreApplication::processEvents();
    }
    const QString answers[] = {
        R"({"code":"-1","handled":false,"message":"","payload":{"camID":"","isJSON":false,)"
        R"("relayPath":"","rules":"<?xml version='1.0' encoding='UTF-8'?><Rules></Rules>"}})",
        R"({"code":"-1","handled":false,"message":"","payload":null})"};
    for (int id = 0; id < 2; ++id) {
        const AnswerLedger::Entry answer = ledger.entry(id);
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(QJsonDocument(answer.first.json()).toJson(QJsonDocument::Compact), answers[id]);
        // The host's timer is a precise one; the margin is for rounding to milliseconds.
        EXPECT_GE(answer.elapsedMs, VCA_TIMEOUT_MS - 5);
    }
}
