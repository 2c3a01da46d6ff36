#include "BuildPaths.h"

#include <QtGlobal>

QString BuildPaths::root() {
    return qEnvironmentVariable("QUENVAR_BUILD_DIR", QStringLiteral(QUENVAR_DEFAULT_BUILD_DIR));
}
