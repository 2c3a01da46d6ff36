// The live-rule reply handler. Input: the relay path on the first line, then the reply text.
#include "FuzzInput.h"
#include "PluginQuenvarDefs.h"
#include "QUILImplementation/VcaRuleConversion.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzInput input = FuzzInput::split(data, size);
    int calls = 0;
    QVariantMap result;
    // The first line is passed as the relay path, with code "0" and the rest as the reply text.
    VcaRuleConversion::queryLiveVCARuleCB(
        true, input.first, QStringLiteral("0"), QString::fromUtf8(input.rest), true,
        [&](bool, const QString&, const QString&, const QVariant& payload) {
            ++calls;
            result = payload.toMap();
        });
    // The checks that follow need exactly one answer with four payload entries and the relay path
    // echoed back; isJSON must be false exactly when the rules start with an XML declaration.
    const bool xmlForm = result.value(VCA_KEY_RULES).toString().startsWith(QLatin1String("<?xml"));
    if (calls != 1 || result.size() != 4 || result.value(VCA_KEY_RELAY_PATH) != input.first ||
        xmlForm == result.value(VCA_KEY_IS_JSON).toBool())
        std::abort();
    return 0;
}
