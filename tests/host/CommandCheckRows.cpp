/*
 * Loads the rows of the check table named by QUENVAR_CHECK_ROWS into CommandCheckRow values,
 * merging each camera command's params over the table's camera object. catalogueEntry reads the
 * catalogue once and finds a command's entry by name. paramsOf uses it to tell a camera command by
 * a host property in that command's params schema. An unreadable table gives no rows.
 */
#include "CommandCheckRows.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

QByteArray readFile(const char* path) {
    QFile file(QString::fromUtf8(path));
    // An unopened file gives empty bytes, which fromJson turns into an empty object.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// As command_check.py builds them: a camera command's params over the table's camera fields.
QJsonValue paramsOf(const QJsonObject& row, QJsonObject camera) {
    const QJsonValue params = row.value(QLatin1String("params"));
    const bool cameraCommand = catalogueEntry(row.value(QLatin1String("command")).toString())
                                   .value(QLatin1String("params"))[QLatin1String("properties")]
                                   .toObject()
                                   .contains(QLatin1String("host"));
    // Commands that are not camera commands, and params that are arrays or scalars, are kept as
    // the row gives them.
    if (!cameraCommand || !(params.isObject() || params.isUndefined()))
        return params;
    const QJsonObject fields = params.toObject();
    // The row's own fields win over the camera fields, the port included.
    for (auto field = fields.begin(); field != fields.end(); ++field)
        camera.insert(field.key(), field.value());
    // Fields named in "drop" are removed after the merge, so a row can leave out a camera field.
    for (const QJsonValue& dropped : row.value(QLatin1String("drop")).toArray())
        camera.remove(dropped.toString());
    return camera;
}

} // namespace

std::vector<CommandCheckRow> commandCheckRows(int cameraPort) {
    const QJsonObject table = QJsonDocument::fromJson(readFile(QUENVAR_CHECK_ROWS)).object();
    QJsonObject camera = table.value(QLatin1String("camera")).toObject();
    // Zero keeps the table's own port.
    if (cameraPort != 0)
        camera.insert(QLatin1String("port"), cameraPort);
    std::vector<CommandCheckRow> rows;
    for (const QJsonValue& value : table.value(QLatin1String("rows")).toArray()) {
        const QJsonObject row = value.toObject();
        rows.push_back({row.value(QLatin1String("name")).toString().toStdString(),
                        row.value(QLatin1String("command")).toString(), paramsOf(row, camera),
                        row.value(QLatin1String("field")).toString(),
                        row.value(QLatin1String("message")).toString(),
                        row.value(QLatin1String("offline")).toBool()});
    }
    return rows;
}

QJsonObject catalogueEntry(const QString& command) {
    // Static: the catalogue is read on the first call and kept for the rest of the process.
    static const QJsonArray commands = QJsonDocument::fromJson(readFile(QUENVAR_CATALOGUE_FILE))
                                           .object()
                                           .value(QLatin1String("commands"))
                                           .toArray();
    for (const QJsonValue& entry : commands) {
        if (entry[QLatin1String("name")] == command)
            return entry.toObject();
    }
    // An unknown command gives an empty object, so paramsOf treats it as not a camera command.
    return {};
}
