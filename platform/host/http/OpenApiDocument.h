#pragma once

#include <QByteArray>
#include <QList>

class CommandCatalogue;
struct FrontSettings;

// GET /api/openapi.json: an OpenAPI 3.1 description of the front's routes, each as openapi.json
// (built in) describes it, with the front's limits and the catalogues' commands filled in: the
// body of POST /api/request is one member of a oneOf per command, holding the command's params
// schema.
class OpenApiDocument {
public:
    struct Route {
        QByteArray method; // lower case, as OpenAPI has it
        QByteArray path;
    };

    // Every route must be described in openapi.json; a debug build stops at one that is not.
    static QByteArray make(const QList<Route>& routes, const CommandCatalogue& catalogue,
                           const FrontSettings& settings);
};
