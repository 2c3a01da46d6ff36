#pragma once

#include "WendrelStatistics.h"

#include <QByteArray>
#include <QNetworkReply>

// Why a request failed: the outcome its callback gets, the outcome it is counted under, and the
// reason in words for the log.
struct WendrelFailure {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    WendrelStatistics::Outcome outcome = WendrelStatistics::Ok;
    QByteArray reason;

    bool failed() const { return error != QNetworkReply::NoError; }
};
