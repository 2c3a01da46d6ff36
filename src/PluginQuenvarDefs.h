// The words shared by the plugin's sources: command names, request and result keys, VCA command
// texts and plugin identifiers. Compared exactly and case-sensitively. Made on the heap rather than
// from literals, so that what the plugin hands to the host may share them without a copy (see
// OwnedCopy).
#pragma once

#include "QuenvarPluginIds.h"

#include <QString>

// This plugin's identifier: its metadata, the source of its events, the sender of its requests.
static const QString PLUGIN_ID = QString::fromLatin1(QUENVAR_PLUGIN_ID_TEXT);
// The VCA plugin, whose vcaMetadataChanged signal the plugin listens to.
static const QString VCA_PLUGIN_ID = QString::fromLatin1(QUENVAR_VCA_PLUGIN_ID_TEXT);

// Client commands, in the order the dispatcher tests them.
static const QString CMD_RETRIEVE_VCA_RAW_RULE_INFO = QString::fromLatin1("retrieveVcaRawRuleInfo");
static const QString CMD_GET_RECORDING_VCA_RULE = QString::fromLatin1("getRecordingVCARule");
static const QString CMD_RETRIEVE_PTZ_IDLE_ACTION = QString::fromLatin1("retrievePTZIdleAction");
static const QString CMD_SET_PTZ_IDLE_ACTION = QString::fromLatin1("setPTZIdleAction");
static const QString CMD_RETRIEVE_PTZ_TRACKING_TYPE =
    QString::fromLatin1("retrievePTZTrackingType");
static const QString CMD_SET_PTZ_TRACKING_TYPE = QString::fromLatin1("setPTZTrackingType");
static const QString CMD_STOP_PTZ_MOVEMENT = QString::fromLatin1("stopPTZMovement");
static const QString CMD_AREA_ZOOM = QString::fromLatin1("areaZoom");
static const QString CMD_GOTO_SMART_TRACKING_ADV_PRESET =
    QString::fromLatin1("gotoSmartTrackingAdvPreset");
static const QString CMD_GET_SMART_TRACKING_ADV_PRESET_LIST =
    QString::fromLatin1("getSmartTrackingAdvPresetList");

// Connection parameters of every camera request.
static const QString KEY_HOST = QString::fromLatin1("host");
static const QString KEY_PORT = QString::fromLatin1("port");
static const QString KEY_USER = QString::fromLatin1("user");
static const QString KEY_PASS = QString::fromLatin1("pass");
static const QString KEY_USE_SSL = QString::fromLatin1("useSSL");

static const QString KEY_NODE_ID = QString::fromLatin1("nodeID");
static const QString KEY_PRESET_NAME = QString::fromLatin1("presetName");
static const QString KEY_ENABLED = QString::fromLatin1("enabled");
static const QString KEY_INTERVAL = QString::fromLatin1("interval");
static const QString KEY_TYPE = QString::fromLatin1("type");
static const QString KEY_ZOOM_CENTER_X = QString::fromLatin1("zoomCenterX");
static const QString KEY_ZOOM_CENTER_Y = QString::fromLatin1("zoomCenterY");
static const QString KEY_VIEW_CELL_WIDTH = QString::fromLatin1("viewCellWidth");
static const QString KEY_VIEW_CELL_HEIGHT = QString::fromLatin1("viewCellHeight");
static const QString KEY_RESOLUTION_WIDTH = QString::fromLatin1("resolutionWidth");
static const QString KEY_RESOLUTION_HEIGHT = QString::fromLatin1("resolutionHeight");
static const QString KEY_ZOOM_RATIO = QString::fromLatin1("zoomRatio");
static const QString KEY_LOCATION_IDS = QString::fromLatin1("locationIDs");
static const QString KEY_TIMESTAMP = QString::fromLatin1("timestamp");

// VCA rules and their change event.
static const QString EVENT_LIVE_VCA_RULE_CHANGED = QString::fromLatin1("liveVCARuleChanged");
static const QString VCA_CMD_GET_VCA_RULES = QString::fromLatin1("GetVCARules");
static const QString VCA_GET_VCA_RULES_FORMAT =
    QString::fromLatin1("<GetVCARules><Cam>%1</Cam></GetVCARules>");
static const QString VCA_CMD_GET_RECORDING_VCA_RULES = QString::fromLatin1("GetRecordingVCARules");
static const QString VCA_GET_RECORDING_VCA_RULES_FORMAT =
    QString::fromLatin1("<GetRecordingVCARules><QueryTime>%1</QueryTime>%2</GetRecordingVCARules>");
static const QString VCA_LOCATION_FORMAT = QString::fromLatin1("<Loc>%1</Loc>");
static const QString VCA_KEY_CAM_ID = QString::fromLatin1("camID");
static const QString VCA_KEY_IS_JSON = QString::fromLatin1("isJSON");
static const QString VCA_KEY_RELAY_PATH = QString::fromLatin1("relayPath");
static const QString VCA_KEY_RULES = QString::fromLatin1("rules");
static const QString VCA_KEY_ANALYSIS_ENGINE = QString::fromLatin1("analysisEngine");
static const QString VCA_KEY_PROJECTION = QString::fromLatin1("projection");
static const QString VCA_KEY_VCA_RULES = QString::fromLatin1("vcaRules");
