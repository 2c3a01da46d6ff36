#pragma once

#include <QByteArray>
#include <QNetworkReply>

// Why a request failed: the outcome its callback gets, and the reason in words for the log.
struct WendrelFailure {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray reason;

    bool failed() const { return error != QNetworkReply::NoError; }
};
