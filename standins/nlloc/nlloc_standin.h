#ifndef NLLOC_STANDIN_H
#define NLLOC_STANDIN_H

// A small location library with the library-mode entry points of NonLinLoc:
// NLLoc reads a control file, locates the observations that its LOCFILES
// statement names, and hands back a list of locations; freeLocList releases
// that list. The control statements it understands are in README.md.

#include <cstdio>

constexpr int NLL_STANDIN_MAX_STATIONS = 1000;
constexpr int NLL_STANDIN_SUMMARY_FILES = 10;
constexpr int NLL_STANDIN_LABEL_LEN = 64;

// One entry of the station table.
struct StationEntry {
    char label[NLL_STANDIN_LABEL_LEN];
    double latitude;
    double longitude;
    double elevation;  // km above the datum
};

// Error ellipsoid: axes 1 and 2 by azimuth and dip, semi-lengths in km.
struct ErrorEllipsoid {
    double azimuth1;
    double dip1;
    double length1;
    double azimuth2;
    double dip2;
    double length2;
    double length3;
};

struct Hypocentre {
    double latitude;
    double longitude;
    double depth;  // km, positive down
    int year;
    int month;
    int day;
    int hour;
    int minute;
    double second;

    int readingCount;
    int azimuthalGap;        // degrees
    double nearestDistance;  // km to the nearest station with an arrival
    double rmsResidual;
    double ampMagnitude;
    int ampMagnitudeCount;
    double durMagnitude;
    int durMagnitudeCount;
    double probabilityMax;
    double misfitMin;
    double misfitMax;

    double expectLatitude;
    double expectLongitude;
    double expectDepth;
    ErrorEllipsoid ellipsoid;

    double vpvsRatio;
    int vpvsPairCount;
    double spDifferenceSpread;  // max minus min S-P time over the pairs
};

struct Arrival {
    char label[NLL_STANDIN_LABEL_LEN];
    char phase[NLL_STANDIN_LABEL_LEN];
    double residual;
    double weight;
};

struct Location {
    Hypocentre* phypo;
    Arrival* parrivals;
    int narrivals;
};

struct LocNode {
    Location* plocation;
    LocNode* next;
};

// Arguments in order: an identifier (unused), the control file, extra control
// lines and their count (unused), whether to hand the locations back, whether
// to hand back the search tree and the scatter sample (both unused), and the
// list head that receives the locations. Returns 0 on success.
int NLLoc(const char* pid, const char* controlFile, char** controlLines, int controlLineCount,
          int returnLocations, int returnSearchTree, int returnScatter, LocNode** ploc_list_head);

// Releases the whole list; the second argument is accepted for the call form.
void freeLocList(LocNode* head, int which);

// Globals the library expects its host program to define.
extern StationEntry StationList[NLL_STANDIN_MAX_STATIONS];
extern int NumStations;
extern int ModelCoordsMode;
extern FILE* pSumFileHypNLLoc[NLL_STANDIN_SUMMARY_FILES];
extern FILE* pSumFileHypo71[NLL_STANDIN_SUMMARY_FILES];
extern FILE* pSumFileHypoEll[NLL_STANDIN_SUMMARY_FILES];
extern FILE* pSumFileHypoInv[NLL_STANDIN_SUMMARY_FILES];
extern FILE* pSumFileHypoInvY2K[NLL_STANDIN_SUMMARY_FILES];
extern FILE* pSumFileHypoCsv[NLL_STANDIN_SUMMARY_FILES];

// Test hooks: how often NLLoc ran, how many handed-back lists are not yet
// released, and the arguments of the latest NLLoc and freeLocList calls.
struct NLLocCallRecord {
    bool pidNull;
    bool controlLinesNull;
    int controlLineCount;
    int returnLocations;
    int returnSearchTree;
    int returnScatter;
    bool headNullOnEntry;
};
int nllStandinCallCount();
int nllStandinOpenLists();
NLLocCallRecord nllStandinLastCall();
int nllStandinLastFreeWhich();

#endif
