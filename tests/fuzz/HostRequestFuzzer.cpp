// The body of POST /api/request and PARAMS_JSON of quenvar-host request; whatever is read goes
// back out as an answer.
#include "HostJson.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void answerWith(const QVariant& parameter) {
    const QByteArray json =
        HostJson::answer(ClientAnswer{true, QStringLiteral("0"), {}, parameter});
    if (json.contains('\n') || !QJsonDocument::fromJson(json).isObject())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const QJsonObject body = QJsonDocument::fromJson(text).object();
    if (body.value(QStringLiteral("command")).isString())
        answerWith(HostJson::parameter(body.value(QStringLiteral("params"))));

    QJsonValue value;
    QString error;
    if (HostJson::parseValue(text, &value, &error))
        answerWith(HostJson::parameter(value));
    else if (error.isEmpty())
        std::abort();
    return 0;
}
