#include "Trindle.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Trindle trindle;
    const QVariant tree = trindle.parse(
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    // A document is a map with one entry, the root element.
    if (tree.isValid() && tree.toMap().size() != 1)
        std::abort();
    for (const QVariant& root : tree.toMap())
        Trindle::transContentAsList(root);
    return 0;
}
