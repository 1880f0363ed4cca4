#include "hypo71/aevent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "querl/run_file_names.h"

namespace {

const int INFO_LINE_SIZE = 256;
const int INFO_TOKENS = 16;

// Out at once, as on standard error, whatever buffering messages has.
void refuse(FILE* messages, const char* line)
{
    fputs(line, messages);
    fflush(messages);
}

void freeTable(AEvent* aevent)
{
    for (int i = 0; i < aevent->no_traces; ++i) releaseTracePhases(&aevent->tr_array[i]);
    free(aevent->tr_array);
    aevent->tr_array = nullptr;
    aevent->no_traces = 0;
}

// The whole station table, in single precision as the deck prints it, and
// only when the network crosses the wrap. The deck writes degrees with an E
// or W letter, so the run is put where those read plainly: about 0 as west
// and east, about 180 on east past 180. The file's convention is kept for
// the solution to go back into.
void takeTableLongitudesInDeckHemispheres(AEvent* aevent, const std::vector<double>& given)
{
    aevent->lon_convention = conventionOf(given);
    float middle = 0.0f;
    if (!shortestArcMiddle(std::vector<float>(given.begin(), given.end()), middle)) return;
    // A network about 0 gets west and east longitudes; one about 180 runs on
    // east of it, 180.5 E rather than 179.5 W.
    middle = intoConvention(middle, LongitudeConvention::Signed);
    if (std::fabs(middle) > 90.0f) middle = intoConvention(middle, LongitudeConvention::Positive);
    std::for_each(aevent->tr_array, aevent->tr_array + aevent->no_traces,
                  [middle](Trace& tr) { tr.lon = nearestTurn(tr.lon, middle); });
}

}

void makeStationCode(char* code)
{
    size_t len = strlen(code);
    if (len >= 1 && len <= 3) {
        memset(code + len, '_', 4 - len);
        code[4] = '\0';
    }
}

void releaseTracePhases(Trace* trace)
{
    free(trace->pcomp);
    free(trace->scomp);
    trace->pcomp = nullptr;
    trace->scomp = nullptr;
}

bool setupTheAEvent(AEvent* aevent, std::FILE* messages)
{
    FILE* fp = fopen(runFileName::HYPO71_STATIONS, "r");
    if (fp == nullptr) {
        refuse(messages, "[Hypo71] setupTheAEvent: cannot open 'info.dat'\n");
        return false;
    }

    char line[INFO_LINE_SIZE];
    int count = 0;
    while (fgets(line, sizeof line, fp) != nullptr) ++count;
    rewind(fp);

    // A second initialise must not leak the table of the first.
    if (aevent->tr_array != nullptr) freeTable(aevent);

    // calloc(0) may give a null pointer, and an empty file is a valid table.
    aevent->tr_array = static_cast<Trace*>(calloc(count > 0 ? count : 1, sizeof(Trace)));
    if (aevent->tr_array == nullptr) {
        refuse(messages, "[Hypo71] setupTheAEvent: out of memory assigning the AEvent struct trace array\n");
        fclose(fp);
        return false;
    }
    aevent->no_traces = count;

    std::vector<double> given;
    int slot = 0;
    while (slot < count && fgets(line, sizeof line, fp) != nullptr) {
        char* tokens[INFO_TOKENS];
        int n = 0;
        char* save = nullptr;
        for (char* tok = strtok_r(line, " \t\n", &save); tok != nullptr; tok = strtok_r(nullptr, " \t\n", &save)) {
            if (n < INFO_TOKENS) tokens[n] = tok;
            ++n;
        }
        if (n != INFO_TOKENS) {
            refuse(messages,
                   "[Hypo71] setupTheAEvent: incorrect number of tokens found when reading PDAS info line\n");
            fclose(fp);
            return false;
        }
        Trace* tr = &aevent->tr_array[slot++];
        tr->use_location = 0;
        tr->use_spick = 0;
        memset(tr->stat_code, 0, sizeof tr->stat_code);
        snprintf(tr->stat_code, sizeof tr->stat_code, "%s", tokens[7]);
        makeStationCode(tr->stat_code);
        tr->lat = static_cast<float>(atof(tokens[8]));
        given.push_back(atof(tokens[9]));
        tr->lon = static_cast<float>(given.back());
        tr->elav = static_cast<float>(atof(tokens[10]));
    }
    fclose(fp);
    takeTableLongitudesInDeckHemispheres(aevent, given);
    return true;
}

bool cleanTheAEvent(AEvent* aevent)
{
    if (aevent->tr_array == nullptr) {
        fprintf(stderr, "[Hypo71] cleanTheAEvent: WARNING: AEvent struct already clean\n");
        return true;
    }
    freeTable(aevent);
    return true;
}
