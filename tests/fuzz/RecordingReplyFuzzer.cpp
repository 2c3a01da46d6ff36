// The recording-rule reply handler. Input: the status code on the first line, then the reply text.
#include "FuzzInput.h"
#include "QUILImplementation/VcaRuleConversion.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzInput input = FuzzInput::split(data, size);
    int calls = 0;
    QString code;
    QVariant payload;
    VcaRuleConversion::queryRecordingVCARuleCB(
        true, input.first, QString::fromUtf8(input.rest), true,
        [&](bool, const QString& answerCode, const QString&, const QVariant& answerPayload) {
            ++calls;
            code = answerCode;
            payload = answerPayload;
        });
    const bool ok = code == QLatin1String("0");
    if (calls != 1 || ok != (payload.typeId() == QMetaType::QVariantMap) ||
        (!ok && code != QLatin1String("-1")))
        std::abort();
    return 0;
}
