#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <new>
#include <string>
#include <vector>

#include "hypo71.h"
#include "hypo71/calendar_range.h"
#include "kestrum/kestrum.h"
#include "olmnll.h"
#include "querl/constants.h"
#include "querl/latency_check.h"
#include "querl/mypick.h"
#include "querl/mystation.h"
#include "querl/output_failure.h"
#include "querl/position.h"
#include "querl/querl.h"
#include "querl/run_files.h"
#include "querl/text_line.h"
#include "querl/time_order.h"
#include "querl/traveltime1d.h"
#include "querl/velmod.h"

using namespace std;

// Built in this order before main runs and destroyed in reverse at exit. The
// files they write are the run's, which closes them before they go.
static Querl querl;
static VelMod velmod;
Constants constants;
LatencyCheck latencyCheck;

// The receiver's height is ignored: the layered model measures depth from the
// datum, so only the source depth enters.
static float tt1d(const Position& src, const Position& rec, float& _ain)
{
    double delta = src.pythag2d(rec);
    double depth = -src.z;
    double t = 0.0;
    double ain = 0.0;
    TravelTime1D(delta, depth, velmod.nl - 1, velmod.v, velmod.top, t, ain);
    _ain = static_cast<float>(ain);
    return static_cast<float>(t);
}

static Polarity polarityFromText(const char* text)
{
    if (strcmp(text, "U") == 0) return POLARITY_POSITIVE;
    if (strcmp(text, "D") == 0) return POLARITY_NEGATIVE;
    return POLARITY_UNDECIDABLE;
}

// Opened before any output is emptied, so that a run that cannot read its
// picks leaves the previous run's files alone. A directory opens but gives
// no line, so the first character is read here.
static FILE* openPicks(const char* pickFilename, ostream& refusals)
{
    FILE* in = fopen(pickFilename, "r");
    if (in == nullptr) {
        refusals << "cannot open pick file '" << pickFilename << "'" << endl;
        return nullptr;
    }
    int first = getc(in);
    if (first == EOF && ferror(in)) {
        refusals << "cannot read pick file '" << pickFilename << "'" << endl;
        fclose(in);
        return nullptr;
    }
    if (first != EOF) ungetc(first, in);
    return in;
}

// One pick is reused from line to line, so a short line keeps the fields of
// the line before it; a skipped line leaves it as it was. The file is closed
// here. A skipped line is named on standard error and the run goes on; a
// line that ends the run is named where refusals go.
static bool readPicks(const char* pickFilename, FILE* in, ostream& refusals)
{
    MyPick pick;

    char line[2048];
    int lineNumber = 0;
    TimeOrder order;
    while (!feof(in)) {
        LineKind kind = LineKind::TEXT;
        if (!readLine(line, sizeof line, in, kind)) {
            if (ferror(in)) {
                refusals << "cannot read pick file '" << pickFilename << "'" << endl;
                fclose(in);
                return false;
            }
            continue;
        }
        ++lineNumber;

        // A cut line would give a pick of its tail, a NUL one of its head.
        if (kind != LineKind::TEXT) {
            cerr << "pick file '" << pickFilename << "' line " << lineNumber << " " << lineFault(kind, sizeof line)
                 << " - line skipped" << endl;
            continue;
        }

        MyPick read = pick;
        std::string timeText;
        bool timeIsTime = false;
        int fields = 0;
        // The seventh field is only counted: the time decides first whether
        // the line is a pick at all.
        for (char* token = strtok(line, " \t\n"); token != nullptr && fields < 7; token = strtok(nullptr, " \t\n")) {
            switch (++fields) {
            case 1:
                timeIsTime = readWholeNumber(token, read.pickTime) && isCalendarTime(read.pickTime);
                timeText = token;
                break;
            case 2: read.stationCode = token; break;
            case 3: read.methodID = token; break;
            case 4: read.phaseHint = token; break;
            case 5: read.weight = atoi(token); break;
            case 6: read.polarity = polarityFromText(token); break;
            default: break;
            }
        }

        if (fields == 0) continue;
        // Such a time would poison the station's repeat filter and reach the
        // calendar conversions; a time of which only the leading digits read
        // would be one nobody picked.
        if (!timeIsTime) {
            cerr << "pick file '" << pickFilename << "' line " << lineNumber << ": time '" << timeText
                 << "' is not a finite time in the years 1 to 9999 - line skipped" << endl;
            continue;
        }
        if (fields > 6) {
            refusals << "pick file '" << pickFilename << "' line " << lineNumber << " has more than six fields" << endl;
            refusals << "unrecognised format in pick file record..." << endl;
            fclose(in);
            return false;
        }
        pick = read;
        order.read(pick.pickTime);
        if (latencyCheck.testPick(pick)) querl.addPick(pick);
    }

    fclose(in);
    order.report(cerr, pickFilename);
    return true;
}

// The run from its parameters to its last pick, over files read and
// claimed; a write that fails on the way ends it with status 1.
static int runWith(RunFiles& files, const char* pickFilename)
{
    const Querl::Param param = Querl::Param::from(constants, tt1d);
    ostream& refusals = files.refusals();

    // Before anything is opened for writing, so that a name given twice
    // truncates neither the picks, the settings nor another output.
    if (!files.namesOverwriteNothing()) return 1;

    if (!velmod.create(param.velmodFilename, refusals)) {
        refusals << ": could not import velocity model - exiting" << endl;
        return 1;
    }

    if (!files.claimLatencyErrorFile() || !latencyCheck.create(param.latencyFilename, param.latencyValue)) {
        refusals << ": could not open latency error file - exiting" << endl;
        return 1;
    }

    kestrumObj = new (nothrow) Kestrum();
    if (kestrumObj == nullptr) {
        refusals << ": cannot create the Kestrum object - exiting" << endl;
        return 1;
    }
    kestrumObj->velmod = velmod;

    if (!Hypo71::initialise(files.refusalFile()) || !files.claimHypo71Log()) {
        refusals << ": cannot setup the relocation algorithm (hypo71) - exiting" << endl;
        return 1;
    }

    if (!OlmNLL::initialise("nllcontrol.txt", refusals)) {
        refusals << ": cannot setup the relocation algorithm (NLL) - exiting" << endl;
        return 1;
    }

    list<MyStation> myStationList;
    if (!inputStations(param.networkConfigFilename, myStationList, refusals)) {
        refusals << ": cannot input stations - exiting" << endl;
        return 1;
    }

    // The outputs last, once nothing else of the set-up can refuse.
    if (!querl.create(param, myStationList, refusals) || !files.claimEngineOutputs()) {
        refusals << ": could not initialise the querl library - exiting" << endl;
        return 1;
    }

    FILE* pickFile = openPicks(pickFilename, refusals);
    if (pickFile == nullptr) {
        refusals << ": could not process picks - exiting" << endl;
        return 1;
    }
    if (!files.compareAndHandOver(fileno(pickFile), querl, latencyCheck, *kestrumObj)) {
        fclose(pickFile);
        return 1;
    }

    if (!readPicks(pickFilename, pickFile, refusals)) {
        refusals << ": could not process picks - exiting" << endl;
        return 1;
    }

    querl.tidy();
    Hypo71::clean();
    OlmNLL::clean();

    // The engine's own stream on the event file is still open; it has flushed
    // every event it wrote, so the open events follow them. Open events that
    // cannot be appended are lost, so the run is not complete.
    return files.appendOpenEventsAndClose(querl) ? 0 : 1;
}

static int run(const char* program, StandardStreams streams, const char* pickFilename, const char* paramFilename)
{
    // The parameter reader's lines, and every refusal from here on, go where
    // no file of the run is.
    RunFiles files(program, streams, pickFilename, paramFilename);
    if (!files.readParametersAndCheckStandardStreams(constants)) return 1;
    try {
        return runWith(files, pickFilename);
    } catch (const WriteFailure& failure) {
        files.refusals() << failure.what() << endl;
        return 1;
    }
}

int main(int argc, char* argv[])
{
    // A write past the file-size limit then fails with EFBIG and ends the
    // run as any failed write does, instead of killing it unannounced.
    std::signal(SIGXFSZ, SIG_IGN);
    const StandardStreams streams = RunFiles::settleStandardStreams();

    if (argc < 3) {
        cerr << "usage: " << argv[0] << ": <pickfile> <paramfile>" << endl;
        return 1;
    }

    return run(argv[0], streams, argv[1], argv[2]);
}
