// Site plots: data files, snapshots and points, site names and colours,
// plot drawing, labels and hover, mouse and keyboard.
#pragma once

struct CPlotManage;
struct CPlot;
struct CPlotNameColor;
struct CPlotNameLockOn;

// Makes a snapshot (and its point-ring sentinel), counted; date/time may be null.
CPlotManage* NewPlotManage(const char* date, const char* time);
// Destroys a snapshot's points, its point sentinel and the snapshot (not unlinked).
void DestroyPlotManage(CPlotManage* manage);
// Makes the colour-list sentinel, counted.
CPlotNameColor* NewPlotNameColorSentinel();
// Frees one colour-list record, counted off.
void DeletePlotNameColor(CPlotNameColor* entry);
// Makes / frees the hovered-label record, counted.
CPlotNameLockOn* NewPlotNameLockOn();
void DeletePlotNameLockOn(CPlotNameLockOn* record);

// Loads system/color_set.txt into free entries.
void LoadColorSet();
// Writes system/color_set.txt and frees every entry but the sentinel.
void SaveColorSet();
// Empties both snapshot rings, blanks the site names, redraws PlotScreen.
void ClearPlots();
// Re-reads server_data/server_data.txt into a new snapshot when it changed.
void ReadServerData();
// Clears and redraws PlotScreen.
void RedrawPlotScreen();
// Sets every shown named point's colour from the colour list.
void RefreshPlotColors();
// Finds the site label under the mouse; 1 when one is hit.
int UpdateNameLockOn();
// Draws a snapshot's date and time with its top-left at (x, y).
void DrawTimeLabel(int x, int y, CPlotManage* manage);
// Draws one site label in the window.
void DrawNameLabel(CPlotNameColor* entry);
// Outlines the hovered site label.
void DrawNameLockOn();
// The main window's keyboard and mouse handling, once per frame.
void ProcessInput();
