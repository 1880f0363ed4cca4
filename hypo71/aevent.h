#ifndef QUERL_HYPO71_AEVENT_H
#define QUERL_HYPO71_AEVENT_H

#include <cstdio>

#include "querl/longitude.h"

// Plain structures of the HYPO71 locator: the station table read from
// "info.dat" and the solution of the last final run.  All of them are
// zero-filled when created.

// Room for any token of an "info.dat" line, which is read in pieces of at
// most 255 characters, so a long code is held whole.
#define HYPO71_STAT_CODE_SIZE 256
#define HYPO71_REMARK_SIZE 10

struct Scal_wavelet;

typedef struct Compu_phase {
    char phase_name[40];
    float residual;
    float used_weight;
    float used_delay;
    float azimuth;
    float backazimuth;
    float incident;
    float epi_distance;
    float hypo_distance;
    float fcommon[3];
} Compu_phase;

typedef struct Trace {
    int use_location;
    int use_spick;
    char stat_code[HYPO71_STAT_CODE_SIZE];
    float lat;
    float lon;
    float elav;
    double ppick_time;
    double spick_time;
    char pphase_code[HYPO71_REMARK_SIZE];
    char sphase_code[HYPO71_REMARK_SIZE];
    Compu_phase* pcomp;
    Compu_phase* scomp;
    int dba;
    int format;
    double start_time;
    char chan_code[10];
    float dt;
    int ndat;
    float* trace;
    float x_hor;
    float y_hor;
    struct Scal_wavelet* pwave;
    struct Scal_wavelet* swave;
} Trace;

typedef struct Solution {
    int event_no;
    int solution_id;
    double orig_time;
    int best_solution;
    float event_lon;
    float event_lat;
    float event_depth;
    char hypo_prog[20];
    char vel_model[20];
    float rms_residual;
    float gap;
    float lat_error;
    float lon_error;
    float depth_error;
    int num_of_p;
    int num_of_s;
    float fcommon[3];
} Solution;

typedef struct AEvent {
    int no_traces;
    Trace* tr_array;
    int res_cut;
    int has_solution;
    Solution sol;
    // How "info.dat" writes longitudes; the solution's longitude is given
    // back in it.
    LongitudeConvention lon_convention;
} AEvent;

// Pads a code of one to three characters with '_' to four characters, in
// place; the buffer must have room for five characters.
void makeStationCode(char* code);

// Loads "info.dat" from the working directory into the station table. The
// table holds the longitudes in one continuous run over the shortest arc
// that holds them all, so a network across 180 degrees is not half a turn
// apart; longitudes that already run on are kept as written. Refusal lines
// go to messages.
bool setupTheAEvent(AEvent* aevent, std::FILE* messages);

// Frees the station table and the phase results it refers to.
bool cleanTheAEvent(AEvent* aevent);

// Releases the phase results of one slot.
void releaseTracePhases(Trace* trace);

#endif
