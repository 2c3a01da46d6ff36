#pragma once

#include "ListeningProcess.h"

#include <string>
#include <vector>

// quenvar-camsim on an ephemeral loopback port, logging to a temporary file.
class CamsimProcess : public ListeningProcess {
public:
    explicit CamsimProcess(const QStringList& arguments = {});

    // port() is 0 when the simulator did not come up; error() then says why.
    QString error() const {
        return port() ? QString() : "quenvar-camsim did not start: " + errorOutput();
    }
    static QString host() { return QStringLiteral("127.0.0.1"); }

    // The requests received so far, one "method TAB target TAB body" line each, logged before
    // the simulator answers.
    std::vector<std::string> logLines() const;
    // As compact JSON, its keys in order.
    std::string state() const;
};
