// Dialog resource 102: the settings dialog's template and its control ids.
// Positions and sizes in dialog units; texts are CP932 like all program text,
// shown through Tr (the N_ marks them for the catalog).
#pragma once

#include "platform/dialog.h"
#include "platform/lang.h"

constexpr int IDD_SETTINGS = 102;

constexpr int IDC_PLOT_SIZE = 1001;     // list: point size 1..10
constexpr int IDC_FORMULA = 1002;       // list: saturation vapour pressure formula
constexpr int IDC_REGION_SET = 1003;    // list: "無し", then the region-set names
constexpr int IDC_DRAW_ALL = 1004;      // check box "全て描画"
constexpr int IDC_REGION_WIDTH = 1005;  // list: region line width 1..4
constexpr int IDC_AUTO_PAINT = 1006;    // check box "自動描画"
constexpr int IDC_INTERVAL = 1007;      // list: re-read interval in seconds
constexpr int IDC_FILE_BMP = 1010;      // radio buttons: image format
constexpr int IDC_FILE_JPG = 1011;
constexpr int IDC_FILE_PNG = 1012;
constexpr int IDC_CLEAR = 1013;         // push button "画面クリア"
constexpr int IDC_SAVE_ALL = 1014;      // push button "全体画像保存"
constexpr int IDC_SCREENSHOT = 1015;    // push button "スクリーンショット"
constexpr int IDC_AUTO_LOAD = 1016;     // check box "自動読み込み"
constexpr int IDC_LOAD_FILE = 1017;     // push button "ファイル読み込み"
constexpr int IDC_LOCK_PATTERN = 1019;  // list: lock-on effect

// Controls in template order: kind, id, text, x, y, width, height.
static const CDialogItem kSettingsDialogItems[] = {
    {DLG_COMBO_LIST, IDC_PLOT_SIZE, "", 12, 54, 48, 78},
    {DLG_GROUP_BOX, 0, N_("ポイントサイズ"), 6, 42, 60, 30},
    {DLG_COMBO_LIST, IDC_FORMULA, "", 12, 19, 132, 69},
    {DLG_GROUP_BOX, 0, N_("飽和蒸気圧計算式"), 6, 6, 144, 30},
    {DLG_COMBO_LIST, IDC_REGION_SET, "", 78, 54, 66, 72},
    {DLG_GROUP_BOX, 0, N_("温湿度範囲"), 72, 42, 78, 30},
    {DLG_CHECK_BOX, IDC_DRAW_ALL, N_("全て描画"), 6, 114, 46, 10},
    {DLG_GROUP_BOX, 0, N_("温湿度範囲太さ"), 6, 78, 72, 30},
    {DLG_COMBO_LIST, IDC_REGION_WIDTH, "", 12, 90, 60, 72},
    {DLG_CHECK_BOX, IDC_AUTO_PAINT, N_("自動描画"), 6, 126, 48, 10},
    {DLG_COMBO_LIST, IDC_INTERVAL, "", 90, 91, 54, 126},
    {DLG_GROUP_BOX, 0, N_("更新間隔[秒]"), 84, 78, 66, 30},
    {DLG_RADIO_BUTTON, IDC_FILE_BMP, "BMP", 18, 169, 29, 10},
    {DLG_RADIO_BUTTON, IDC_FILE_JPG, "JPG", 18, 180, 28, 10},
    {DLG_RADIO_BUTTON, IDC_FILE_PNG, "PNG", 18, 193, 29, 10},
    {DLG_GROUP_BOX, 0, N_("ファイル形式"), 6, 156, 48, 48},
    {DLG_PUSH_BUTTON, IDC_CLEAR, N_("画面クリア"), 84, 150, 66, 18},
    {DLG_PUSH_BUTTON, IDC_SAVE_ALL, N_("全体画像保存"), 84, 186, 66, 18},
    {DLG_PUSH_BUTTON, IDC_SCREENSHOT, N_("スクリーンショット"), 84, 204, 66, 18},
    {DLG_CHECK_BOX, IDC_AUTO_LOAD, N_("自動読み込み"), 6, 139, 63, 10},
    {DLG_PUSH_BUTTON, IDC_LOAD_FILE, N_("ファイル読み込み"), 84, 168, 66, 18},
    {DLG_COMBO_LIST, IDC_LOCK_PATTERN, "", 78, 126, 66, 162},
    {DLG_GROUP_BOX, 0, N_("エフェクト"), 72, 114, 78, 30},
    {DLG_STATIC_TEXT, 0, "2016.8.25 ver1.0", 12, 209, 58, 8},
};

// Caption "設定", 154 x 230 dialog units.
static const CDialogTemplate kSettingsDialogTemplate = {
    N_("設定"),
    154,
    230,
    kSettingsDialogItems,
    static_cast<int>(sizeof kSettingsDialogItems / sizeof kSettingsDialogItems[0]),
};
