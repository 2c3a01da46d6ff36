#include "Wendrel.h"

#include "CamsimProcess.h"
#include "ReplyRecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Said = std::vector<std::string>;
using ::testing::HasSubstr;

const int TIMEOUT_MS = 5000;
const QString USER = QStringLiteral("operator");
const QString PASSWORD = QStringLiteral("s3cret:pa ss");
const QString FORM = QStringLiteral("application/x-www-form-urlencoded");
const QString CAMCTRL = QStringLiteral("/cgi-bin/camctrl/camctrl.cgi");
const QString GETPARAM = QStringLiteral("/cgi-bin/admin/getparam.cgi?camctrl");
const QString RATIO = CAMCTRL + "?getratio";

class WendrelSchemeTest : public ::testing::TestWithParam<const char*> {};

// Against the simulated camera, whose Basic and Digest checks are apart from the client's code.
TEST_P(WendrelSchemeTest, AnswersTheChallengeWithTheRightCredentialsOnly) {
    const CamsimProcess camsim({"--auth", GetParam(), "--user", USER, "--pass", PASSWORD});
    ASSERT_NE(camsim.port(), 0) << qPrintable(camsim.error());
    const QString host = CamsimProcess::host();
    const quint16 port = camsim.port();
    ReplyRecorder recorder;
    auto client = std::make_unique<Wendrel>();
    // One at a time, so that the camera logs them in order: each waits for the one before.
    int sent = 0;
    const auto next = [&recorder, &sent] {
        EXPECT_TRUE(recorder.waitFor(sent));
        return recorder.callback(sent++);
    };
    client->Get(host, GETPARAM, port, false, USER, PASSWORD, next(), TIMEOUT_MS, {});
    client->Post(host, "camctrl_c0_idleaction_interval=60", "/cgi-bin/admin/setparam.cgi", port,
                 false, USER, PASSWORD, FORM, next(), TIMEOUT_MS);
    client->Get(host, RATIO, port, false, USER, "wrong", next(), TIMEOUT_MS, {});
    client->Get(host, RATIO, port, false, {}, {}, next(), TIMEOUT_MS, {});
    // Credentials written into a URL answer the challenge, but are not sent as written.
    const QString origin = host + ':' + QString::number(port);
    client->Get("http://" + USER + ':' + QUrl::toPercentEncoding(PASSWORD) + '@' + origin + RATIO,
                {}, {}, next(), TIMEOUT_MS);
    client->Post("http://" + origin + CAMCTRL, "ptztrack=setSmartTracking", USER, PASSWORD, FORM,
                 next(), TIMEOUT_MS, {});
    client->Put(host, "{}", "/things/1", port, false, USER, PASSWORD, "application/json", next(),
                TIMEOUT_MS);
    client->Delete(host, "id=1", "/things", port, false, USER, PASSWORD, FORM, next(), TIMEOUT_MS);
    ASSERT_TRUE(recorder.waitFor(sent));
    client.reset();

    EXPECT_THAT(recorder.first(0).headers.toStdString(), HasSubstr("Content-Type: text/plain\r\n"));
    const std::string refused = "AuthenticationRequiredError reached: 401 Unauthorized\n";
    EXPECT_EQ(recorder.said(), (Said{"NoError reached: camctrl_c0_idleaction_enable='0'\r\n"
                                     "camctrl_c0_idleaction_type='objtrack'\r\n"
                                     "camctrl_c0_idleaction_interval='30'\r\n",
                                     "NoError reached: camctrl_c0_idleaction_interval='60'\r\n",
                                     refused, refused, "NoError reached: zoom=1\r\n",
                                     "NoError reached: ptztrack_type=smarttracking\r\n",
                                     "ContentNotFoundError reached: no such endpoint: /things/1\n",
                                     "ContentNotFoundError reached: no such endpoint: /things\n"}));
    EXPECT_EQ(camsim.logLines(),
              (Said{"GET\t" + GETPARAM.toStdString() + '\t',
                    "POST\t/cgi-bin/admin/setparam.cgi\tcamctrl_c0_idleaction_interval=60",
                    "GET\t" + RATIO.toStdString() + '\t',
                    "POST\t" + CAMCTRL.toStdString() + "\tptztrack=setSmartTracking",
                    "PUT\t/things/1\t{}", "DELETE\t/things\tid=1"}));
}

INSTANTIATE_TEST_SUITE_P(Schemes, WendrelSchemeTest, ::testing::Values("basic", "digest"));

} // namespace
