#pragma once

#include "QuenvarExport.h"

#include <QString>
#include <QVariant>

// Copies that own their characters and bytes. A QString made from a literal points into the
// module's read-only data, which goes when a host unloads the module; what the plugin hands to
// the host to keep (answers, events, requests to other plugins) must not share it. What already
// owns its data is shared, not copied.
class QUENVAR_EXPORT OwnedCopy {
public:
    static QString of(const QString& text);
    // Strings, byte arrays, string lists, lists and maps at any depth; other values as they are.
    static QVariant of(const QVariant& value);
};
