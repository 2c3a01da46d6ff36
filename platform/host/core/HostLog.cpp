/*
 * One client, built on the first call and shared by all later calls.
 */
#include "HostLog.h"

const KalbLogClient& hostLog() {
    static const KalbLogClient client("QuenvarHost");
    return client;
}
