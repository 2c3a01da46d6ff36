#include "ClientResponse.h"

#include "OwnedCopy.h"

const QString ClientResponse::CODE_OK = QStringLiteral("0");
const QString ClientResponse::CODE_FAILED = QStringLiteral("-1");

void ClientResponse::send(const ResponseCallback& callback, bool handled, bool ok,
                          const QVariant& payload) {
    // Not the literal itself, which a host keeping the answer would outlive.
    if (callback)
        callback(handled, OwnedCopy::of(code(ok)), QString(), payload);
}
