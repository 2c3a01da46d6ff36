#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The command line of quenvar-host.
class HostOptions {
public:
    enum class Mode { Request, Commands, Serve, Help, Version };

    static const int DEFAULT_TIMEOUT_MS = 30000;
    static const quint16 DEFAULT_PORT = 8700;

    // Parses the arguments after the program's name; false, with a message, for a usage error.
    bool parse(const QStringList& arguments, QString* error);
    static QString usage();

    Mode mode = Mode::Help;
    QString pluginDir; // empty: the installed or the build tree's plugin folder
    QString vcaDir;
    int timeoutMs = DEFAULT_TIMEOUT_MS;
    QString listenHost = QStringLiteral("127.0.0.1");
    quint16 listenPort = DEFAULT_PORT;
    QStringList allowedHosts; // further names of serve's Host header, without a port
    QString tokenFile;
    bool verbose = false;
    QString command; // request's COMMAND, or the NAME of commands (empty for all)
    bool hasParams = false;
    QByteArray paramsJson;
    bool check = true; // request: the parameter is checked against the command's catalogue
    bool json = false; // commands: the catalogue's JSON instead of text
};
