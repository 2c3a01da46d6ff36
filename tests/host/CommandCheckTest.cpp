// The check of requests against the command catalogue, on the table that Python's jsonschema
// gives the same verdicts on (command_check.py); reading catalogues, where the host sends what
// passes, and the first answer standing.
#include "CamsimProcess.h"
#include "ClientRouter.h"
#include "CommandCatalogue.h"
#include "PendingAnswer.h"
#include "PluginHost.h"
#include "RecordingPlugin.h"
#include "SchemaChecker.h"
#include "ServedHost.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

// A row of CommandCheckRows.json is refused for its field, with its message where it gives one,
// and answered 400; the others reach the simulated camera or VCA plugin, but for the offline
// ones, whose camera is elsewhere.
TEST(CommandCheckTest, RefusesExactlyTheTableFieldsAndSendsTheRest) {
    // The VCA plugin's data folder; the requests.log it writes there counts the requests that
    // reached that plugin.
    QTemporaryDir vca;
    ServedHost::InProcess settings;
    settings.vcaDir = vca.path();
    // Port 0 asks for any free port, so the assertion below reads a port of 0 as a failed start.
    const CamsimProcess camera({"--listen", "[::]:0"}); // for ::1 and localhost as well
    ASSERT_NE(camera.port(), 0) << qPrintable(camera.error());
    ServedHost serve;
    ASSERT_TRUE(serve.serve(settings));
    QFile file(QStringLiteral(QUENVAR_CHECK_ROWS));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
    QJsonObject cameraFields = table["camera"].toObject();
    // The camera's port is known only at run time, so it is set over whatever the table's camera
    // fields hold.
    cameraFields.insert("port", camera.port());
    // Each command's params schema, keyed by name, as the served host lists it at /api/commands.
    std::map<QString, QJsonObject> schemas;
    for (const QJsonValue& entry : serve.get("/api/commands").json()["commands"].toArray())
        schemas[entry["name"].toString()] = entry["params"].toObject();
    // The sum of the camera's log lines and the newlines in the VCA plugin's log, which counts 0
    // while that log does not exist; a rise between before and after a post means the request was
    // passed on.
    const auto reached = [&] {
        QFile log(vca.filePath("requests.log"));
        return camera.logLines().size() +
               static_cast<size_t>(log.open(QIODevice::ReadOnly) ? log.readAll().count('\n') : 0);
    };
    for (const QJsonValue& value : table["rows"].toArray()) {
        const QJsonObject row = value.toObject();
        SCOPED_TRACE(row["name"].toString().toStdString());
        // A command the catalogue does not list gets an empty schema here, because operator[]
        // inserts one.
        const QJsonObject& schema = schemas[row["command"].toString()];
        // As command_check.py builds them: a camera command's params over the camera fields.
        QJsonValue params = row["params"];
        // Only a command whose schema has a host property takes the camera fields, and only when
        // the row's params are an object or absent; other params, such as a string, are checked as
        // they stand. The row's fields win over the camera fields, and then each name in drop is
        // removed.
        if (schema["properties"]["host"].isObject() &&
            (params.isObject() || params.isUndefined())) {
            QJsonObject merged = cameraFields;
            const QJsonObject fields = params.toObject();
            for (auto field = fields.begin(); field != fields.end(); ++field)
                merged.insert(field.key(), field.value());
            for (const QJsonValue& dropped : row["drop"].toArray())
                merged.remove(dropped.toString());
            params = merged;
        }
        // A row without a field expects no failure, since toString gives the same empty string as
        // QString().
        const QString field = row["field"].toString();
        const auto failure = SchemaChecker::check(schema, params, QStringLiteral("params"));
        EXPECT_EQ(failure ? failure->field : QString(), field);
        // The message is compared only when the row gives one; a row with a message but no failure
        // fails here.
        EXPECT_TRUE(!row.contains("message") ||
                    (failure && failure->message == row["message"].toString()))
            << qPrintable(failure ? failure->message : QString());
        // Offline rows stop after the schema check and are never posted.
        if (row["offline"].toBool())
            continue;
        QJsonObject body{{"command", row["command"]}};
        // A row without params posts a body that holds only the command.
        if (!params.isUndefined())
            body.insert("params", params);
        const size_t before = reached();
        const ServedHost::Reply reply =
            serve.post({QJsonDocument(body).toJson(QJsonDocument::Compact)})[0];
        // The host and the checker must agree: a refusal is a 400 whose reply names the same
        // field, and only a passing row raises the reached count.
        EXPECT_EQ(reply.status, field.isEmpty() ? 200 : 400) << reply.body.constData();
        EXPECT_EQ(reply.json()["field"].toString(), field);
        EXPECT_EQ(reached() > before, field.isEmpty());
    }
}

// The catalogue file sits in the module's folder, named after the module without the platform's
// lib prefix and library suffix, followed by .commands.json.
TEST(CommandCatalogueTest, FoundBesideTheModuleByItsBareName) {
#if defined(_WIN32)
    EXPECT_EQ(CommandCatalogue::fileOf(QStringLiteral("C:/q/plugins/PluginQuenvar.dll")),
              QStringLiteral("C:/q/plugins/PluginQuenvar.commands.json"));
#else
    EXPECT_EQ(CommandCatalogue::fileOf(QStringLiteral("/q/plugins/libPluginQuenvar.so")),
              QStringLiteral("/q/plugins/PluginQuenvar.commands.json"));
#endif
}

// Each text is refused as a whole: add returns false with the error, and the plugin is left with
// no catalogue and no command names. This holds even when an earlier command in the same text is
// well formed.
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
    // Two recording plugins registered as L and D; the router below takes D as its default, so a
    // command that no catalogue lists goes to D.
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

    // Each row gives the command and params to accept, whether to check them, the expected verdict
    // and error, and the plugin that must record the call, or null for none. With check false, the
    // string "1" reaches L unchecked.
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
        // Each row's call lists are taken first, so the row checks only the calls it adds: the
        // plugin in reached gets exactly the command, and the other plugin gets nothing.
        const QStringList before[] = {listing.calls(), fallback.calls()};
        const RequestSenderInfo sender{QStringLiteral("test"), QString()};
        const ClientRouter::Ticket ticket =
            router.accept(QLatin1String(row.command), row.params, row.check, sender);
        EXPECT_EQ(ticket.verdict, row.verdict) << row.command;
        EXPECT_EQ(ticket.error, QLatin1String(row.error));
        // Only a Send ticket is sent, so a refused ticket must leave both plugins untouched.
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
    // A new router over the same host and catalogue, with D now listed; its error names the
    // commands of every catalogue.
    const ClientRouter::Ticket unknown = ClientRouter(host, catalogue, QStringLiteral("D"))
                                             .accept(QStringLiteral("unlisted"), 1, true, {});
    EXPECT_EQ(unknown.verdict, ClientRouter::Verdict::UnknownCommand);
    EXPECT_EQ(unknown.error,
              QStringLiteral("unknown command \"unlisted\"; the commands are listed, other"));
}

// The callback is called twice and its copy is dropped at the brace. The second answer is ignored,
// handled stays true from the first, and the listener fires once.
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
