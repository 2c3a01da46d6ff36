// Hostile values end to end: what the simulated camera received.
#include "CamsimProcess.h"
#include "PluginCommands.h"
#include "ServedHost.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

const QString HOSTILE = QString::fromUtf8("a&b=c#d%e?f g\r\nh+\xc3\xa9\xe4\xb8\xad;/");
// Would set a parameter of its own, were it not escaped.
const QString HOSTILE_OTHER = QStringLiteral("1&camctrl_c0_idleaction_type=preset");

// Blank-separated key=value pairs where H stands for HOSTILE and O for HOSTILE_OTHER, and L for
// the Latin-1 bytes of HOSTILE as the simulator, which reads UTF-8, shows them.
QVariantMap hostile(const char* text) {
    QVariantMap map = keyValues(text);
    for (QVariant& value : map)
        value = value.toString()
                    .replace('H', HOSTILE)
                    .replace('O', HOSTILE_OTHER)
                    .replace('L', QString::fromUtf8(HOSTILE.toLatin1()));
    return map;
}

// Each value reached the camera whole and added nothing: the camera's state at each path
// ("key" or "object/key") holds it, and no other parameter changed.
TEST(HostileInputTest, PresetNameViewSizesAndIdleValuesReachTheCameraAsOneValueEach) {
    const CamsimProcess camsim;
    ASSERT_NE(camsim.port(), 0) << qPrintable(camsim.error());
    ServedHost host;
    ASSERT_TRUE(host.serve(ServedHost::InProcess()));
    const struct {
        const char* command;
        const char* params;
        const char* state;
    } cases[] = {
        {"gotoSmartTrackingAdvPreset", "presetName=H", "lastPreset=H"},
        {"areaZoom",
         "zoomCenterX=1 zoomCenterY=2 viewCellWidth=H viewCellHeight=O resolutionWidth=O "
         "resolutionHeight=H zoomRatio=1",
         "center/videosize=HxO center/resolution=OxH"},
        {"setPTZIdleAction", "enabled=O interval=H",
         "idleEnable=O idleType=objtrack idleInterval=L"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        QVariantMap params = CameraCommand{c.command, ""}.to(camsim.port());
        params.insert(hostile(c.params));
        // Unchecked: the catalogue refuses most of these, and the plugin must escape them all
        // the same.
        ASSERT_EQ(host.post({ServedHost::request(c.command, params, false)}).first().status, 200);
        const QJsonObject state =
            QJsonDocument::fromJson(QByteArray::fromStdString(camsim.state())).object();
        const QVariantMap expected = hostile(c.state);
        for (auto value = expected.begin(); value != expected.end(); ++value) {
            const QStringList path = value.key().split('/');
            const QJsonValue held = path.size() == 1 ? state.value(path.first())
                                                     : state.value(path.first())[path.last()];
            EXPECT_EQ(held.toString().toStdString(), value->toString().toStdString());
        }
    }
}

} // namespace
