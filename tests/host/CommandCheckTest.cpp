// The command catalogue and the check of requests against it: the table that Python's jsonschema
// gives the same verdicts on (command_check.py, which checks the catalogue's examples too), reading
// catalogues, where the host sends what passes, and the first answer standing.
#include "ClientRouter.h"
#include "CommandCatalogue.h"
#include "CommandCheckRows.h"
#include "PendingAnswer.h"
#include "PluginHost.h"
#include "RecordingPlugin.h"
#include "SchemaChecker.h"

#include <gtest/gtest.h>

namespace {

class CommandCheckTest : public ::testing::TestWithParam<CommandCheckRow> {};

TEST_P(CommandCheckTest, RefusesExactlyTheTableFields) {
    const CommandCheckRow& row = GetParam();
    const auto failure =
        SchemaChecker::check(catalogueEntry(row.command).value(QLatin1String("params")).toObject(),
                             row.params, QStringLiteral("params"));
    EXPECT_EQ(failure ? failure->field : QString(), row.field);
    if (!row.message.isEmpty() && failure) {
        EXPECT_EQ(failure->message, row.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandCheckTest, ::testing::ValuesIn(commandCheckRows()),
                         [](const auto& info) { return info.param.name; });

TEST(CommandCatalogueTest, FoundBesideTheModuleByItsBareName) {
#if defined(_WIN32)
    EXPECT_EQ(CommandCatalogue::fileOf(QStringLiteral("C:/q/plugins/PluginQuenvar.dll")),
              QStringLiteral("C:/q/plugins/PluginQuenvar.commands.json"));
#else
    EXPECT_EQ(CommandCatalogue::fileOf(QStringLiteral("/q/plugins/libPluginQuenvar.so")),
              QStringLiteral("/q/plugins/PluginQuenvar.commands.json"));
#endif
}

TEST(CommandCatalogueTest, RefusesWhatIsNoCatalogue) {
    const struct {
        QByteArray text;
        const char* error;
    } rows[] = {
        {"{\"commands\":[", "not JSON: unterminated array at offset 13"},
        {"{\"command\":[]}", "no \"commands\" list"},
        {R"({"commands":[{"name":"a","params":{}},{"params":{}}]})", "a command without a name"},
        {R"({"commands":[{"name":"a"}]})", "a has no \"params\" schema"},
    };
    for (const auto& row : rows) {
        CommandCatalogue catalogue;
        QString error;
        EXPECT_FALSE(catalogue.add(QStringLiteral("p"), row.text, &error));
        EXPECT_EQ(error, QLatin1String(row.error));
        EXPECT_FALSE(catalogue.describes(QStringLiteral("p")));
        EXPECT_TRUE(catalogue.names().isEmpty());
    }
}

// "listed" is in the catalogue of plugin L, and takes an integer; plugin D, the default, has none.
TEST(ClientRouterTest, SendsByTheCataloguesAndRefusesBeforeAnyPlugin) {
    RecordingPlugin listing, fallback;
    PluginHost host;
    ASSERT_TRUE(host.addPlugin(&listing, RecordingPlugin::metaData("L"), QStringLiteral("L")));
    ASSERT_TRUE(host.addPlugin(&fallback, RecordingPlugin::metaData("D"), QStringLiteral("D")));
    CommandCatalogue catalogue;
    QString error;
    ASSERT_TRUE(catalogue.add(QStringLiteral("L"),
                              R"({"commands":[{"name":"listed","params":{"type":"integer"}},
                                              {"name":"other","params":{}}]})",
                              &error));
    ClientRouter router(host, catalogue, QStringLiteral("D"));

    const struct {
        const char* command;
        QJsonValue params;
        bool check;
        ClientRouter::Verdict verdict;
        const char* error;
        RecordingPlugin* reached;
    } rows[] = {
        {"listed", 1, true, ClientRouter::Verdict::Send, "", &listing},
        {"listed", QStringLiteral("1"), true, ClientRouter::Verdict::InvalidParams,
         "params: expected an integer, got \"1\"", nullptr},
        {"listed", QStringLiteral("1"), false, ClientRouter::Verdict::Send, "", &listing},
        {"unlisted", 1, true, ClientRouter::Verdict::Send, "", &fallback},
    };
    for (const auto& row : rows) {
        const QStringList before[] = {listing.calls(), fallback.calls()};
        const RequestSenderInfo sender{QStringLiteral("test"), QString()};
        const ClientRouter::Ticket ticket =
            router.accept(QLatin1String(row.command), row.params, row.check, sender);
        EXPECT_EQ(ticket.verdict, row.verdict) << row.command;
        EXPECT_EQ(ticket.error, QLatin1String(row.error));
        if (ticket.verdict == ClientRouter::Verdict::Send)
            router.send(ticket, row.params, sender, PendingAnswer::create()->callback());
        for (int i : {0, 1}) {
            RecordingPlugin* plugin = i ? &fallback : &listing;
            EXPECT_EQ(plugin->calls(),
                      before[i] + (plugin == row.reached ? QStringList{QLatin1String(row.command)}
                                                         : QStringList()));
        }
    }

    // Once the default plugin has a catalogue too, what no catalogue lists goes nowhere.
    ASSERT_TRUE(catalogue.add(QStringLiteral("D"), R"({"commands":[]})", &error));
    const ClientRouter::Ticket unknown = ClientRouter(host, catalogue, QStringLiteral("D"))
                                             .accept(QStringLiteral("unlisted"), 1, true, {});
    EXPECT_EQ(unknown.verdict, ClientRouter::Verdict::UnknownCommand);
    EXPECT_EQ(unknown.error,
              QStringLiteral("unknown command \"unlisted\"; the commands are listed, other"));
}

// A request whose callback is dropped unanswered is seen end to end, where quenvar-host request
// then ends long before its time-out.
TEST(PendingAnswerTest, FirstAnswerStandsAlsoOnceEveryCopyIsDropped) {
    int notified = 0;
    const auto pending = PendingAnswer::create();
    pending->setListener([&]() { ++notified; });
    {
        const ResponseCallback callback = pending->callback();
        callback(true, QStringLiteral("0"), QStringLiteral("m"), QStringLiteral("first"));
        callback(false, QStringLiteral("-1"), QString(), QStringLiteral("second"));
    }
    EXPECT_EQ(pending->state(), PendingAnswer::State::Answered);
    EXPECT_EQ(pending->answer().payload.toString(), QStringLiteral("first"));
    EXPECT_TRUE(pending->answer().handled);
    EXPECT_EQ(notified, 1);
}

} // namespace
