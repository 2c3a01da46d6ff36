#pragma once

#include <QJsonValue>
#include <QString>

class ClientRouter;

// quenvar-host request: one client request, its answer as one line of JSON on standard output.
class CommandLineFront {
public:
    static const int EXIT_SUCCEEDED = 0;
    // The request failed the check or named an unknown command; one line on standard error says
    // why.
    static const int EXIT_REFUSED = 2;
    static const int EXIT_NOT_ANSWERED = 3;
    // Answered with another code than "0".
    static const int EXIT_FAILED = 4;

    explicit CommandLineFront(ClientRouter& router);

    // Runs the application's event loop until the answer comes or timeoutMs passes, or at once
    // when the plugin drops the request; returns the exit status.
    int run(const QString& command, const QJsonValue& params, bool check, int timeoutMs);

private:
    ClientRouter& router;
};
