#ifndef QUERL_TRAVELTIME1D_H
#define QUERL_TRAVELTIME1D_H

#include "querl/position.h"

typedef int tInteger;
typedef double tDouble;
typedef double* tDoubleArray;

// P travel time (s) from source to receiver; sets the take-off angle in
// degrees from the downward vertical.
typedef float (*TravelTimeFunction)(const Position& source, const Position& receiver, float& angle);

// First-arrival P time and take-off angle in flat layers over a half-space.
// The model arrays run from index 1 to nl.
//
// Threads: every function here may be called from several threads at once,
// as long as no thread changes the model meanwhile and no two of the calls
// share an array that one of them writes. TravelTime1D keeps the tables of
// its last source depth per thread; the others keep nothing between calls.
tInteger TravelTime1D(tDouble delta, tDouble depth, tInteger nl, tDoubleArray v, tDoubleArray top,
                      tDouble& t, tDouble& ain);

int vmodel(int nl, double* v, double* top, double depth, double*& vsq, double*& thk, int& jl,
           double& tkj);
int refract(int nl, double* v, double* vsq, double* thk, int jl, double tkj, double delta, int& kk,
            double& tref, double& xovmax);
int tiddid(int jl, int nl, double* v, double* vsq, double* thk, double* tid, double* did);
// belowTop: the source depth below the top of layer 1.
int direct(int nl, double* v, double* vsq, double* thk, int jl, double tkj, double delta, double belowTop,
           double& tdir, double& u, double& x);

int TestTravelTimes1D();

#endif
