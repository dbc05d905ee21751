// Warning regions: region/region.txt and their outlines on RegionScreen.
#pragma once

struct CWarningRegion;

// Makes the region-ring sentinel, counted.
CWarningRegion* NewWarningRegionSentinel();
// Frees one region record, counted off.
void DeleteWarningRegion(CWarningRegion* region);
// Reads region/region.txt into the ring, normalises it and rewrites it sorted.
void LoadRegionFile();
// Frees every region of the ring (not the sentinel).
void FreeRegionList();
// Clears RegionScreen and outlines every region of the named set; stores the name.
void DrawRegionSet(const char* name);
