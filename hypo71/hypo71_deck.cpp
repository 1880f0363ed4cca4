#include "hypo71/hypo71_deck.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "hypo71/calendar_range.h"
#include "hypo71/utl_3d_dist.h"
#include "hypo71/utl_time.h"
#include "querl/constants.h"
#include "querl/longitude.h"
#include "querl/text_line.h"

extern Constants constants;

namespace {

const int HEADER_PIECE_SIZE = 256;
const char* const SUMMARY_HEADER = "  DATE    ORIGIN    LAT";
const size_t SUMMARY_HEADER_LENGTH = 23;

FILE* openHeader(const char* name)
{
    FILE* fp = fopen(name, "r");
    if (fp == nullptr) {
        fprintf(stderr, "Could not open %s file for reading\n", name);
        exit(7);
    }
    return fp;
}

// The deck gets plain line ends whatever the header files use.
void copyHeader(FILE* out, const char* name)
{
    FILE* in = openHeader(name);
    char piece[HEADER_PIECE_SIZE];
    while (readLinePiece(piece, sizeof piece, in)) fputs(piece, out);
    fclose(in);
}

// Every line gets the depth in columns 2 to 4; a shorter line is widened
// with blanks first so the depth never lands on its newline.
void copyControlHeader(FILE* out, float searchDepth)
{
    char depthText[32];
    snprintf(depthText, sizeof depthText, "%5.1f", searchDepth);

    FILE* in = openHeader("control.hdr");
    char piece[HEADER_PIECE_SIZE];
    while (readLinePiece(piece, sizeof piece, in)) {
        std::string line(piece);
        bool newline = !line.empty() && line.back() == '\n';
        if (newline) line.pop_back();
        if (line.size() < 4) line.resize(4, ' ');
        line.replace(1, 3, depthText, 3);
        if (newline) line += '\n';
        fputs(line.c_str(), out);
    }
    fclose(in);
}

// Truncates toward zero; values outside int are held at its limits.
int wholePart(double x)
{
    if (std::isnan(x)) return 0;
    if (x >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (x <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(x);
}

void writeStationRecord(FILE* out, const Trace& tr)
{
    double lat = fabs(static_cast<double>(tr.lat));
    double lon = fabs(static_cast<double>(tr.lon));
    int latDeg = wholePart(lat);
    int lonDeg = wholePart(lon);
    double latMin = 60.0 * (lat - latDeg);
    double lonMin = 60.0 * (lon - lonDeg);
    fprintf(out, "  %4s%02d%05.2f%c%03d%05.2f%c%4d %05.2f\n", tr.stat_code, latDeg, latMin, tr.lat < 0.0f ? 'S' : 'N',
            lonDeg, lonMin, tr.lon < 0.0f ? 'W' : 'E', wholePart(tr.elav), 0.0);
}

void writePhaseRecord(FILE* out, const Trace& tr)
{
    TIME t = do2date(tr.ppick_time);
    int year = t.yr >= 2000 ? t.yr - 2000 : t.yr - 1900;
    float sSeconds = t.sec + static_cast<float>(tr.spick_time - tr.ppick_time);
    if (tr.spick_time > 0.0 && tr.use_spick && sSeconds > 0.0f && sSeconds < 1000.0f) {
        fprintf(out, "%4s%4s %02d%02d%02d%02d%02d%5.2f      %6.2f%4s\n", tr.stat_code, tr.pphase_code, year, t.mo,
                t.day, t.hr, t.mn, t.sec, sSeconds, tr.sphase_code);
    } else {
        fprintf(out, "%4s%4s %02d%02d%02d%02d%02d%5.2f\n", tr.stat_code, tr.pphase_code, year, t.mo, t.day, t.hr,
                t.mn, t.sec);
    }
}

void writeDeck(const AEvent* aev, float searchDepth)
{
    FILE* out = fopen("hypo71.inp", "w");
    if (out == nullptr) {
        fprintf(stderr, "Could not open temporary file hypo71.inp\n");
        exit(6);
    }
    fputs("HEAD                     HYPO71PC FOR AUTO KRELM\n", out);
    copyHeader(out, "reset.hdr");
    fputs("\n", out);
    for (int i = 0; i < aev->no_traces; ++i) writeStationRecord(out, aev->tr_array[i]);
    fputs("\n", out);
    copyHeader(out, "velmod.hdr");
    fputs("\n", out);
    copyControlHeader(out, searchDepth);
    // A slot with an S pick but no P pick in this location would carry the
    // reset P time and a stale remark, so it is left out.
    for (int i = 0; i < aev->no_traces; ++i) {
        const Trace& tr = aev->tr_array[i];
        if (tr.use_location == 1 && tr.ppick_time != -1.0) writePhaseRecord(out, tr);
    }
    copyHeader(out, "instruction.hdr");
    fclose(out);
}

void writeInputNames()
{
    FILE* out = fopen("hypo71_input", "w");
    if (out == nullptr) {
        fprintf(stderr, "Could not open hypo71_input file for writing\n");
        exit(7);
    }
    fputs("hypo71.inp\nhypo71.prt\nhypo71.pun\n", out);
    fclose(out);
}

// One whole line with its newline; false at the end of the file.  Read byte
// by byte so a NUL in the line is kept as a character, not taken as its end.
bool readLine(FILE* fp, std::string& line)
{
    line.clear();
    for (int c = getc(fp); c != EOF; c = getc(fp)) {
        line += static_cast<char>(c);
        if (c == '\n') return true;
    }
    return !line.empty();
}

// Columns first to last, counted from 1, as far as the line reaches.
std::string columns(const std::string& line, size_t first, size_t last)
{
    if (line.size() < first) return std::string();
    return line.substr(first - 1, last - first + 1);
}

double number(const std::string& line, size_t first, size_t last)
{
    return atof(columns(line, first, last).c_str());
}

char column(const std::string& line, size_t col)
{
    return line.size() >= col ? line[col - 1] : ' ';
}

struct Summary {
    TIME time;
    float lat;
    float lon;
    float depth;
    float gap;
    float rms;
    float latError;
    float lonError;
    float depthError;
};

// Reads up to the summary line; false when the file holds no full summary.
bool readSummary(FILE* fp, Summary& s)
{
    std::deque<std::string> before;
    std::string line;
    bool found = false;
    while (readLine(fp, line)) {
        if (line.compare(0, SUMMARY_HEADER_LENGTH, SUMMARY_HEADER) == 0) {
            found = true;
            break;
        }
        before.push_back(line);
        if (before.size() > 3) before.pop_front();
    }
    if (!found) return false;
    char latLetter = column(line, 25);
    char lonLetter = column(line, 35);
    std::string errorLine = before.size() == 3 ? before.front() : std::string();

    std::string summary;
    if (!readLine(fp, summary)) return false;
    if (summary.size() >= 2 && summary[1] == ' ') summary[1] = '0';
    if (summary.size() >= 9 && summary[8] == ' ') summary[8] = '0';

    int yr = 0, mo = 0, day = 0, hr = 0, mn = 0, latDeg = 0, lonDeg = 0;
    float sec = 0.0f, latMin = 0.0f, lonMin = 0.0f, depth = 0.0f;
    char latSep = 0, lonSep = 0;
    int scanned = sscanf(summary.c_str(), " %2d%2d%2d %2d%2d %f %2d%c%f %3d%c%f %f", &yr, &mo, &day, &hr, &mn, &sec,
                         &latDeg, &latSep, &latMin, &lonDeg, &lonSep, &lonMin, &depth);
    if (scanned != 13) return false;

    double lat = latDeg + latMin / 60.0;
    if (latLetter == 'S') lat = -lat;
    double lon = lonDeg + lonMin / 60.0;
    if (lonLetter == 'W') lon = -lon;

    s.time = TIME{yr, mo, day, hr, mn, sec, 0};
    s.lat = static_cast<float>(lat);
    s.lon = static_cast<float>(lon);
    s.depth = static_cast<float>(-static_cast<double>(depth));
    s.gap = static_cast<float>(atoi(columns(summary, 59, 61).c_str()));
    s.rms = static_cast<float>(number(summary, 64, 68));
    s.latError = static_cast<float>(number(errorLine, 96, 101));
    s.lonError = static_cast<float>(number(errorLine, 102, 107));
    s.depthError = static_cast<float>(number(errorLine, 108, 112));
    // A number that single precision cannot hold (9e99, inf, nan) is no
    // solution: it would reach the time conversions and the event.
    const float values[] = {sec, s.lat, s.lon, s.depth, s.gap, s.rms, s.latError, s.lonError, s.depthError};
    return std::all_of(std::begin(values), std::end(values), [](float v) { return std::isfinite(v); });
}

Trace* findUsedSlot(AEvent* aev, const std::string& code)
{
    Trace* end = aev->tr_array + aev->no_traces;
    Trace* slot = std::find_if(aev->tr_array, end, [&code](const Trace& tr) {
        return tr.use_location && code == tr.stat_code;
    });
    return slot == end ? nullptr : slot;
}

Compu_phase* makePhase(const std::string& remark, float residual, float weight, float delay, float incident,
                       double az, double baz, double edis, double hdis)
{
    Compu_phase* ph = static_cast<Compu_phase*>(calloc(1, sizeof(Compu_phase)));
    if (ph == nullptr) return nullptr;
    snprintf(ph->phase_name, sizeof ph->phase_name, "%s", remark.c_str());
    ph->residual = residual;
    ph->used_weight = weight;
    ph->used_delay = delay;
    ph->incident = incident;
    ph->azimuth = static_cast<float>(az);
    ph->backazimuth = static_cast<float>(baz);
    ph->epi_distance = static_cast<float>(edis);
    ph->hypo_distance = static_cast<float>(hdis);
    return ph;
}

std::string strippedColumns(const std::string& line, size_t first, size_t last)
{
    std::string text = columns(line, first, last);
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    io_strip_blanks(buffer.data());
    return std::string(buffer.data());
}

void readStationList(FILE* fp, AEvent* aev, const Summary& s)
{
    std::string line;
    int numP = 0;
    int numS = 0;
    bool listed = readLine(fp, line) && readLine(fp, line);
    while (listed && readLine(fp, line)) {
        if (line.back() != '\n') break;
        if (line.size() < 2 || line[0] == '1' || line[1] == '=') break;
        // Fields of a short line end at its last character, not its newline.
        line.pop_back();

        std::string name = line[1] == ' ' ? columns(line, 3, 5) : columns(line, 2, 5);
        Trace* tr = findUsedSlot(aev, name);
        if (tr == nullptr) continue;
        ++numP;

        // The elevation is in metres, the depth in km.
        double hdis, edis, az, baz;
        utl_3d_dist(s.lat, s.lon, s.depth, tr->lat, tr->lon, tr->elav / 1000.0, &hdis, &edis, &az, &baz, 0);

        float incident = static_cast<float>(atoi(columns(line, 17, 19).c_str()));
        float delay = static_cast<float>(number(line, 48, 53));
        free(tr->pcomp);
        tr->pcomp = makePhase(strippedColumns(line, 21, 24), static_cast<float>(number(line, 54, 59)),
                              static_cast<float>(number(line, 61, 65)), delay, incident, az, baz, edis, hdis);
        // A later line of the slot without an S remark keeps the S result of
        // an earlier one.
        std::string sRemark = strippedColumns(line, 100, 103);
        if (!sRemark.empty()) {
            ++numS;
            free(tr->scomp);
            tr->scomp = makePhase(sRemark, static_cast<float>(number(line, 116, 121)),
                                  static_cast<float>(number(line, 123, 127)), delay, incident, az, baz, edis, hdis);
        }
    }
    aev->sol.num_of_p = numP;
    aev->sol.num_of_s = numS;
}

// The driver ignores SIGXFSZ for its own writes, and an ignored signal stays
// ignored across exec: the program gets the default a shell would give it.
// This process only waits meanwhile, so nothing of its own is written then.
int runLocatorProgram()
{
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    struct sigaction previous = {};
    const bool changed = sigaction(SIGXFSZ, &byDefault, &previous) == 0;
    const int status = system(HYPO71_COMMAND);
    if (changed) sigaction(SIGXFSZ, &previous, nullptr);
    return status;
}

void storeSolution(AEvent* aev, const Summary& s, double origTime)
{
    aev->has_solution = 1;
    Solution& sol = aev->sol;
    sol.best_solution = 1;
    sol.orig_time = origTime;
    // The print file holds the deck's continuous run of longitudes.
    sol.event_lon = intoConvention(s.lon, aev->lon_convention);
    sol.event_lat = s.lat;
    sol.event_depth = s.depth;
    sol.rms_residual = s.rms;
    sol.gap = s.gap;
    sol.lat_error = s.latError;
    sol.lon_error = s.lonError;
    sol.depth_error = s.depthError;
    snprintf(sol.hypo_prog, sizeof sol.hypo_prog, "%s", "HYPO71-AUTO");
    snprintf(sol.vel_model, sizeof sol.vel_model, "%s", "velmod.dat");
}

}

void io_strip_blanks(char* s)
{
    char* end = s + strlen(s);
    *std::remove(s, end, ' ') = '\0';
}

float do_hypo71_location(AEvent* aev, float search_depth, int final)
{
    writeDeck(aev, search_depth);
    writeInputNames();
    unlink("hypo71_output");
    // A run that prints nothing must not read an earlier run's print file.
    unlink("hypo71.prt");
    int status = runLocatorProgram();
    (void)status;

    FILE* fp = fopen("hypo71.prt", "r");
    if (fp == nullptr) {
        fprintf(stderr, "Could not locate this event.\n");
        return -1.0f;
    }
    Summary s = {};
    if (!readSummary(fp, s)) {
        fclose(fp);
        return -1.0f;
    }
    if (final) {
        // An origin time beyond the calendar is no solution.
        double origTime = base_diff(s.time);
        if (!isCalendarTime(origTime)) {
            fclose(fp);
            return -1.0f;
        }
        storeSolution(aev, s, origTime);
        readStationList(fp, aev, s);
    }
    fclose(fp);
    return s.rms;
}

int do_best_location(AEvent* aev)
{
    float bestRms = 100000.0f;
    float depth = constants.depthStart;
    float bestDepth = constants.depthStart;
    for (int k = 0; k < constants.maxDepthTry; ++k) {
        float rms = do_hypo71_location(aev, depth, 0);
        if (rms >= 0.0f && rms < bestRms) {
            bestRms = rms;
            bestDepth = depth;
        }
        depth += constants.depthStep;
    }
    do_hypo71_location(aev, bestDepth, 1);
    return 0;
}
