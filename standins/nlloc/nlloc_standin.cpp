/*
 * Locates an event from a control file and an NLLOC_OBS observation file, and hands the result
 * back as a linked list of heap-allocated locations. NLLoc runs the steps in a fixed order.
 * readControl refills the global station table and the search settings. readObservations turns
 * arrival lines into times relative to the first usable one, and the observed longitudes are then
 * made one continuous run. search scans a coarse grid and refines around the best node six times,
 * and fillResult and buildList turn the best trial into the returned structures. The caller owns
 * the list until freeLocList; file-scope counters record calls and unreleased lists for the test
 * hooks.
 */
#include "nlloc_standin.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "querl/longitude.h"

namespace {

// Kilometres per degree of latitude, and of longitude at the equator; east offsets are scaled by
// the cosine of latitude.
constexpr double KM_PER_DEGREE = 111.195;
constexpr double PI = 3.14159265358979323846;
// Each refinement level divides the step by three and reaches three steps each way. So level n
// covers exactly the previous step around the current best, and after six levels the step is
// spacing/729, e.g. 2 km / 729 ≈ 2.7 m.
constexpr int REFINE_LEVELS = 6;
constexpr int REFINE_REACH = 3;
// Caps the coarse grid only; refinement adds at most 7*7*7 = 343 trials per level on top.
constexpr long MAX_GRID_NODES = 5000000;

// Test-hook state read by the nllStandin* accessors; it persists across NLLoc calls and is never
// reset here.
int callCount = 0;
// Incremented once per non-null list handed back and decremented once per non-null head freed, not
// per node.
int openLists = 0;
NLLocCallRecord lastCall = {};
int lastFreeWhich = 0;

enum class FailMode { NONE, NO_LIST, NO_LOCATION, NO_HYPO, NO_ARRIVALS };

// Search settings built from the control file. Fields keep these defaults unless a statement
// overrides them, and a later statement of the same kind overwrites an earlier one.
struct Control {
    bool haveLocfiles = false;
    std::string obsFile;
    std::string obsType;
    double vp = 6.0;
    double vs = 3.5;
    double spacing = 2.0;
    double margin = 20.0;
    double depthMin = 0.0;
    double depthMax = 40.0;
    std::vector<std::pair<std::string, std::string>> renames;
    FailMode fail = FailMode::NONE;
    // Independent of the FAIL mode: a CODE statement changes only NLLoc's return value after a
    // successful location.
    bool failWithCode = false;
    int failCode = 0;
};

struct Observation {
    int station;
    std::string phase;
    bool isS;
    double time;       // seconds after the first usable observation
    double weight;     // prior weight over the squared error
    double longitude;  // the station's, in the observations' continuous run
};

struct Trial {
    double latitude;
    double longitude;
    double depth;
    double originTime;  // same reference as Observation::time
    double chi2;
    double rms;
};

// Located when status is 0 and hypo is set.
struct Result {
    Hypocentre hypo;
    std::vector<Arrival> arrivals;
};

// Writes the message to stderr with a prefix and passes the code through, so callers can return it
// in one expression.
int fail(int code, const std::string& text)
{
    std::cerr << "NLLoc: " << text << std::endl;
    return code;
}

std::vector<std::string> tokens(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string tok;
    while (in >> tok) out.push_back(tok);
    return out;
}

// Accepts only a whole-token parse to a finite value. "12x", "", "1e999" (ERANGE) and "nan" all
// fail. errno is cleared first because strtod sets it only on error.
bool toNumber(const std::string& text, double& value)
{
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && errno == 0 && std::isfinite(value);
}

// Base 10 only, whole token, no overflow; the result is left in value even when false is returned.
bool toInteger(const std::string& text, long& value)
{
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && errno == 0;
}

// Labels must leave room for the terminating NUL, so 63 characters is the longest that fits.
bool fits(const std::string& text) { return text.size() < static_cast<size_t>(NLL_STANDIN_LABEL_LEN); }

// Converts a proleptic Gregorian date to a day count; civilFromDays is its exact inverse. Only
// their round trip matters here, because readObservations subtracts a reference time and
// fillResult adds it back before converting.
long daysFromCivil(long y, long m, long d)
{
    // Counting years from March puts the leap day at the end of the year, so the day-of-year
    // formula below needs no leap test.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(long z, int& y, int& m, int& d)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Flat-earth offsets in km from point 0 to point 1, scaled at their mean latitude.
void offsetKm(double lat0, double lon0, double lat1, double lon1, double& east, double& north)
{
    // Longitude offset is shrunk by the cosine of the mean latitude; latitude offset uses the
    // constant degree length.
    const double meanLat = 0.5 * (lat0 + lat1) * PI / 180.0;
    east = (lon1 - lon0) * KM_PER_DEGREE * std::cos(meanLat);
    north = (lat1 - lat0) * KM_PER_DEGREE;
}

int readControl(const char* controlFile, Control& control)
{
    // A null path opens the empty name, which fails and yields code 1.
    std::ifstream in(controlFile ? controlFile : "");
    if (!in) return fail(1, std::string("cannot open control file '") + (controlFile ? controlFile : "") + "'");
    // The global station table is rebuilt on every call, so stations from an earlier control file
    // never linger.
    NumStations = 0;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        const std::vector<std::string> t = tokens(line);
        // Blank lines and lines whose first token starts with '#' are skipped; unknown keywords
        // fall through all branches and are ignored.
        if (t.empty() || t[0][0] == '#') continue;
        const std::string where = "control file line " + std::to_string(lineNo);
        const std::string& key = t[0];
        if (key == "LOCFILES") {
            if (t.size() < 3) return fail(4, where + ": LOCFILES needs a file and a type");
            control.haveLocfiles = true;
            control.obsFile = t[1];
            control.obsType = t[2];
        } else if (key == "STATION") {
            double lat, lon, elev;
            if (t.size() != 5 || !fits(t[1]) || !toNumber(t[2], lat) || !toNumber(t[3], lon) || !toNumber(t[4], elev))
                return fail(4, where + ": STATION needs a label of at most 63 characters and three numbers");
            if (NumStations >= NLL_STANDIN_MAX_STATIONS) return fail(4, where + ": too many stations");
            StationEntry& s = StationList[NumStations++];
            std::snprintf(s.label, sizeof s.label, "%s", t[1].c_str());
            s.latitude = lat;
            s.longitude = lon;
            s.elevation = elev;
        } else if (key == "VELOCITY") {
            // Values are parsed straight into control, so a rejected line may leave them
            // half-written, but the call then returns 4 and control is discarded.
            if (t.size() != 3 || !toNumber(t[1], control.vp) || !toNumber(t[2], control.vs) || control.vp <= 0.0 ||
                control.vs <= 0.0)
                return fail(4, where + ": VELOCITY needs two positive numbers");
        } else if (key == "SEARCH") {
            if (t.size() != 5 || !toNumber(t[1], control.spacing) || !toNumber(t[2], control.margin) ||
                !toNumber(t[3], control.depthMin) || !toNumber(t[4], control.depthMax) || control.spacing <= 0.0 ||
                control.margin < 0.0 || control.depthMax < control.depthMin)
                return fail(4, where + ": SEARCH needs spacing > 0, margin >= 0 and depth min <= max");
        } else if (key == "RENAME") {
            if (t.size() != 3 || !fits(t[2])) return fail(4, where + ": RENAME needs a phase and a new name");
            control.renames.emplace_back(t[1], t[2]);
        } else if (key == "FAIL") {
            long code = 0;
            // The code is bounded to ±1000000 so the narrowing cast to int below cannot overflow.
            if (t.size() == 3 && t[1] == "CODE" && toInteger(t[2], code) && code >= -1000000 && code <= 1000000) {
                control.failWithCode = true;
                control.failCode = static_cast<int>(code);
            } else if (t.size() == 2 && t[1] == "NOLIST") {
                control.fail = FailMode::NO_LIST;
            } else if (t.size() == 2 && t[1] == "NOLOCATION") {
                control.fail = FailMode::NO_LOCATION;
            } else if (t.size() == 2 && t[1] == "NOHYPO") {
                control.fail = FailMode::NO_HYPO;
            } else if (t.size() == 2 && t[1] == "NOARRIVALS") {
                control.fail = FailMode::NO_ARRIVALS;
            } else {
                return fail(4, where + ": unknown FAIL mode");
            }
        }
    }
    // Codes: 1 control file unreadable, 2 missing or wrong LOCFILES, 3 observation file
    // unreadable, 4 any malformed statement or line.
    if (!control.haveLocfiles) return fail(2, "no LOCFILES statement");
    if (control.obsType != "NLLOC_OBS")
        return fail(2, "observation type '" + control.obsType + "' is not NLLOC_OBS");
    return 0;
}

// Linear scan; with duplicate labels the first entry wins.
int findStation(const std::string& label)
{
    for (int i = 0; i < NumStations; ++i)
        if (label == StationList[i].label) return i;
    return -1;
}

// Observations of unknown stations, of phases that are neither P nor S, or
// with a prior weight of zero or less are not used.
int readObservations(const Control& control, std::vector<Observation>& obs, double& reference)
{
    // Tokens used: 0 station label, 4 phase, 6 date as YYYYMMDD, 7 hour and minute as HHMM, 8
    // seconds, 10 error magnitude, 14 prior weight. Any line that fails to parse aborts the whole
    // read with code 4, unlike the skips listed above.
    std::ifstream in(control.obsFile);
    if (!in) return fail(3, "cannot open observation file '" + control.obsFile + "'");
    std::vector<double> absolute;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        const std::vector<std::string> t = tokens(line);
        if (t.empty() || t[0][0] == '#') continue;
        long date, hrmn;
        double sec, errMag, prior;
        if (t.size() < 15 || !toInteger(t[6], date) || !toInteger(t[7], hrmn) || !toNumber(t[8], sec) ||
            !toNumber(t[10], errMag) || !toNumber(t[14], prior) || errMag <= 0.0)
            return fail(4, "observation file line " + std::to_string(lineNo) + ": not an NLLOC_OBS line");
        const long year = date / 10000, month = date / 100 % 100, day = date % 100;
        // HHMM is split by division, e.g. 1437 gives hour 14 and minute 37.
        const long hour = hrmn / 100, minute = hrmn % 100;
        if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59)
            return fail(4, "observation file line " + std::to_string(lineNo) + ": bad date or time");
        const int station = findStation(t[0]);
        // Only the first letter of the phase decides P or S, so "Pg" is a P and "Sn" an S; the
        // full name is kept for reporting.
        const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(t[4][0])));
        if (station < 0 || (kind != 'P' && kind != 'S') || prior <= 0.0 || !fits(t[4])) continue;
        // absolute and obs are pushed together, so index i refers to the same observation in both
        // below.
        absolute.push_back(daysFromCivil(year, month, day) * 86400.0 + hour * 3600.0 + minute * 60.0 + sec);
        obs.push_back(
            {station, t[4], kind == 'S', 0.0, prior / (errMag * errMag), StationList[station].longitude});
    }
    // Times become offsets from the first usable observation, which keeps them small enough that
    // double precision is not spent on the absolute epoch.
    reference = absolute.empty() ? 0.0 : absolute.front();
    for (size_t i = 0; i < obs.size(); ++i) obs[i].time = absolute[i] - reference;
    return 0;
}

// The longitude moved by the whole turns by which the single-precision
// helpers moved it, so that its double digits stay as they are.
double byWholeTurns(double lon, float moved)
{
    // Only the number of turns is taken from the float, e.g. lon 190.0 and moved -170.0f give
    // round(-360/360) = -1, so 190.0 - 360.0 = -170.0 exactly.
    return lon + 360.0 * std::round((static_cast<double>(moved) - lon) / 360.0);
}

// The observing stations' longitudes the short way round, as one run about
// the middle of the shortest arc that holds them; a network that crosses
// nothing keeps them as written. Unlike the HYPO71 table, only observing
// stations move, by whole turns so that their double digits stay, and the
// run stays wherever that middle falls: offsets from a trial point do not
// care, and the location goes back into the station file's convention.
void takeObservedLongitudesByWholeTurns(std::vector<Observation>& obs)
{
    if (obs.empty()) return;
    std::vector<float> longitudes;
    for (const Observation& o : obs) longitudes.push_back(static_cast<float>(o.longitude));
    float middle = 0.0f;
    // The float copies serve only to choose each turn count; the stored doubles are shifted by
    // whole multiples of 360.
    shortestArcMiddle(longitudes, middle);
    for (Observation& o : obs)
        o.longitude = byWholeTurns(o.longitude, nearestTurn(static_cast<float>(o.longitude), middle));
}

// A located longitude in the control file's convention: 0..360 when any
// station is given above 180, else -180..180.
double intoStationConvention(double lon)
{
    std::vector<double> given;
    // The whole station table, not only observing stations, decides the convention.
    for (int i = 0; i < NumStations; ++i) given.push_back(StationList[i].longitude);
    return byWholeTurns(lon, intoConvention(static_cast<float>(lon), conventionOf(given)));
}

double travelTime(const Control& control, const Observation& o, double lat, double lon, double depth)
{
    const StationEntry& s = StationList[o.station];
    double east, north;
    offsetKm(lat, lon, s.latitude, o.longitude, east, north);
    // Depth is positive down and elevation positive up, so their sum is the vertical path from
    // source to station.
    const double vertical = depth + s.elevation;
    // Straight ray in a uniform half-space: distance over Vp or Vs according to the phase.
    return std::sqrt(east * east + north * north + vertical * vertical) / (o.isS ? control.vs : control.vp);
}

Trial evaluate(const Control& control, const std::vector<Observation>& obs, double lat, double lon, double depth)
{
    // With location fixed, the origin time that minimises chi2 is the weighted mean of observed
    // time minus travel time; sw is never zero, since only positive weights are kept.
    double sw = 0.0, swt = 0.0;
    for (const Observation& o : obs) {
        sw += o.weight;
        swt += o.weight * (o.time - travelTime(control, o, lat, lon, depth));
    }
    Trial t{lat, lon, depth, swt / sw, 0.0, 0.0};
    double sr2 = 0.0;
    for (const Observation& o : obs) {
        const double r = o.time - t.originTime - travelTime(control, o, lat, lon, depth);
        t.chi2 += o.weight * r * r;
        // rms is unweighted while chi2 uses the weights, so the two can rank trials differently;
        // search ranks by chi2.
        sr2 += r * r;
    }
    t.rms = std::sqrt(sr2 / obs.size());
    return t;
}

// Inverts a symmetric 4x4 matrix in place; false when it is singular.
bool invert4(double a[4][4])
{
    // Gauss-Jordan elimination with partial pivoting: row swaps and scalings applied to a are
    // mirrored on inv, so when a becomes the identity, inv holds the inverse.
    double inv[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        // A best available pivot below 1e-12 means no row can resolve this column, so the matrix
        // is treated as singular and a is left partly reduced.
        if (std::fabs(a[p][c]) < 1e-12) return false;
        std::swap(a[p], a[c]);
        std::swap(inv[p], inv[c]);
        const double d = a[c][c];
        for (int k = 0; k < 4; ++k) {
            a[c][k] /= d;
            inv[c][k] /= d;
        }
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (int k = 0; k < 4; ++k) {
                a[r][k] -= f * a[c][k];
                inv[r][k] -= f * inv[c][k];
            }
        }
    }
    std::copy(&inv[0][0], &inv[0][0] + 16, &a[0][0]);
    return true;
}

// Axis-aligned semi-lengths (north, east, depth) from the linearised
// covariance of east, north, depth and origin time; -1 when unresolved.
void ellipsoidAt(const Control& control, const std::vector<Observation>& obs, const Trial& best, ErrorEllipsoid& e)
{
    // Builds the weighted normal matrix from each observation's partial derivatives of travel time
    // with respect to east, north, depth and origin time; its inverse is the covariance.
    double n[4][4] = {};
    for (const Observation& o : obs) {
        const StationEntry& s = StationList[o.station];
        double east, north;
        offsetKm(best.latitude, best.longitude, s.latitude, o.longitude, east, north);
        const double vertical = best.depth + s.elevation;
        const double dist = std::sqrt(east * east + north * north + vertical * vertical);
        const double v = o.isS ? control.vs : control.vp;
        double row[4] = {0.0, 0.0, 0.0, 1.0};
        if (dist > 0.0) {
            // east and north run from source to station, so moving the source east shortens the
            // path and the derivative is negative.
            row[0] = -east / (v * dist);
            row[1] = -north / (v * dist);
            // Deeper sources lengthen the vertical leg, hence the positive sign; a zero distance
            // leaves only the origin-time term.
            row[2] = vertical / (v * dist);
        }
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) n[i][j] += o.weight * row[i] * row[j];
    }
    // Axes are fixed to north (azimuth 0) and east (azimuth 90), both horizontal, so each length
    // is read off the matching diagonal.
    e.azimuth1 = 0.0;
    e.dip1 = 0.0;
    e.azimuth2 = 90.0;
    e.dip2 = 0.0;
    if (!invert4(n)) {
        e.length1 = e.length2 = e.length3 = -1.0;
        return;
    }
    // Index 1 is north and 0 is east, matching the axis azimuths set above; max guards against
    // tiny negative diagonals from rounding.
    e.length1 = std::sqrt(std::max(0.0, n[1][1]));
    e.length2 = std::sqrt(std::max(0.0, n[0][0]));
    e.length3 = std::sqrt(std::max(0.0, n[2][2]));
}

bool search(const Control& control, const std::vector<Observation>& obs, Trial& best, double& misfitMax,
            std::vector<Trial>& lastLevel)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The box spans observing stations only, using their run longitudes, so a network across the
    // date line gives one contiguous span.
    double latMin = 90.0, latMax = -90.0, lonMin = inf, lonMax = -inf;
    for (const Observation& o : obs) {
        latMin = std::min(latMin, StationList[o.station].latitude);
        latMax = std::max(latMax, StationList[o.station].latitude);
        lonMin = std::min(lonMin, o.longitude);
        lonMax = std::max(lonMax, o.longitude);
    }
    // The cosine is floored at 0.01 so that near the poles the longitude step stays finite.
    const double cosLat = std::max(0.01, std::cos(0.5 * (latMin + latMax) * PI / 180.0));
    const double dLat = control.spacing / KM_PER_DEGREE;
    const double dLon = control.spacing / (KM_PER_DEGREE * cosLat);
    latMin -= control.margin / KM_PER_DEGREE;
    latMax += control.margin / KM_PER_DEGREE;
    lonMin -= control.margin / (KM_PER_DEGREE * cosLat);
    lonMax += control.margin / (KM_PER_DEGREE * cosLat);
    // Node counts are computed in double, so the size check below cannot overflow. For example,
    // depth 0 to 40 at spacing 2 gives nz = 21.
    const double nx = std::floor((lonMax - lonMin) / dLon) + 1;
    const double ny = std::floor((latMax - latMin) / dLat) + 1;
    const double nz = std::floor((control.depthMax - control.depthMin) / control.spacing) + 1;
    if (nx * ny * nz > MAX_GRID_NODES) return false;

    best.chi2 = std::numeric_limits<double>::infinity();
    misfitMax = 0.0;
    // Strict less-than keeps the first node found among equal chi2 values; misfitMax tracks the
    // worst rms over the coarse grid only.
    for (long k = 0; k < static_cast<long>(nz); ++k)
        for (long j = 0; j < static_cast<long>(ny); ++j)
            for (long i = 0; i < static_cast<long>(nx); ++i) {
                const Trial t = evaluate(control, obs, latMin + j * dLat, lonMin + i * dLon,
                                         control.depthMin + k * control.spacing);
                misfitMax = std::max(misfitMax, t.rms);
                if (t.chi2 < best.chi2) best = t;
            }

    double step = control.spacing;
    for (int level = 0; level < REFINE_LEVELS; ++level) {
        step /= 3.0;
        const Trial centre = best;
        // The longitude step is rescaled at each centre's own latitude, not at the box's mean
        // latitude.
        const double stepLon = step / (KM_PER_DEGREE * std::max(0.01, std::cos(centre.latitude * PI / 180.0)));
        // Only the trials of the final level survive the loop, and fillResult uses them for the
        // expected location.
        lastLevel.clear();
        for (int dk = -REFINE_REACH; dk <= REFINE_REACH; ++dk) {
            const double depth = centre.depth + dk * step;
            // Depth layers outside the allowed range are dropped; the centre's own layer is always
            // inside, so each level evaluates at least 49 trials.
            if (depth < control.depthMin || depth > control.depthMax) continue;
            for (int dj = -REFINE_REACH; dj <= REFINE_REACH; ++dj)
                for (int di = -REFINE_REACH; di <= REFINE_REACH; ++di) {
                    const Trial t = evaluate(control, obs, centre.latitude + dj * step / KM_PER_DEGREE,
                                             centre.longitude + di * stepLon, depth);
                    lastLevel.push_back(t);
                    if (t.chi2 < best.chi2) best = t;
                }
        }
    }
    return true;
}

int azimuthalGap(const std::vector<double>& azimuths)
{
    // With fewer than two stations, no gap can be measured, so the full circle is reported.
    if (azimuths.size() < 2) return 360;
    std::vector<double> a(azimuths);
    std::sort(a.begin(), a.end());
    // Starts with the wrap-around gap. Azimuths 10, 100 and 350 give a wrap gap of 20, then gaps
    // of 90 and 250, so 250 is reported, truncated to whole degrees.
    double gap = 360.0 - a.back() + a.front();
    for (size_t i = 1; i < a.size(); ++i) gap = std::max(gap, a[i] - a[i - 1]);
    return static_cast<int>(gap);
}

// The first RENAME whose source matches exactly wins; unmatched phases keep their own names.
std::string reportedPhase(const Control& control, const std::string& phase)
{
    for (const auto& r : control.renames)
        if (r.first == phase) return r.second;
    return phase;
}

void fillResult(const Control& control, const std::vector<Observation>& obs, double reference, const Trial& best,
                double misfitMax, const std::vector<Trial>& lastLevel, Result& result)
{
    Hypocentre& h = result.hypo;
    // Resetting zeroes every field, including the magnitudes and counters that are not set here.
    h = Hypocentre();
    h.latitude = best.latitude;
    h.longitude = intoStationConvention(best.longitude);
    h.depth = best.depth;

    // Adds back the reference removed in readObservations, then splits the absolute seconds into a
    // civil date and time of day.
    const double ot = reference + best.originTime;
    const double days = std::floor(ot / 86400.0);
    civilFromDays(static_cast<long>(days), h.year, h.month, h.day);
    double rest = ot - days * 86400.0;
    // The clamps keep rounding at the end of a day from giving hour 24 or minute 60; the excess
    // stays in seconds.
    h.hour = std::min(23, static_cast<int>(rest / 3600.0));
    rest -= h.hour * 3600.0;
    h.minute = std::min(59, static_cast<int>(rest / 60.0));
    h.second = rest - h.minute * 60.0;

    double meanWeight = 0.0;
    // Arrival weights are normalised to a mean of 1, e.g. weights 100 and 25 give a mean of 62.5
    // and report 1.6 and 0.4.
    for (const Observation& o : obs) meanWeight += o.weight / obs.size();

    std::vector<double> azimuths;
    std::vector<int> seen;
    h.nearestDistance = std::numeric_limits<double>::infinity();
    for (const Observation& o : obs) {
        const StationEntry& s = StationList[o.station];
        Arrival a{};
        std::snprintf(a.label, sizeof a.label, "%s", s.label);
        std::snprintf(a.phase, sizeof a.phase, "%s", reportedPhase(control, o.phase).c_str());
        a.residual = o.time - best.originTime - travelTime(control, o, best.latitude, best.longitude, best.depth);
        a.weight = o.weight / meanWeight;
        result.arrivals.push_back(a);
        // Every observation becomes an arrival, but distance and azimuth are taken once per
        // station, so two phases at one station do not shrink the gap.
        if (std::find(seen.begin(), seen.end(), o.station) != seen.end()) continue;
        seen.push_back(o.station);
        double east, north;
        offsetKm(best.latitude, best.longitude, s.latitude, o.longitude, east, north);
        // Horizontal distance only; depth is ignored.
        h.nearestDistance = std::min(h.nearestDistance, std::sqrt(east * east + north * north));
        azimuths.push_back(std::fmod(std::atan2(east, north) * 180.0 / PI + 360.0, 360.0));
    }
    h.readingCount = static_cast<int>(obs.size());
    h.azimuthalGap = azimuthalGap(azimuths);
    h.rmsResidual = best.rms;
    // Weights are taken relative to the best chi2, so the best trial contributes 1 and large chi2
    // values cannot underflow every term to zero.
    h.probabilityMax = std::exp(-0.5 * best.chi2);
    h.misfitMin = best.rms;
    h.misfitMax = misfitMax;

    double sp = 0.0, sLat = 0.0, sLon = 0.0, sDepth = 0.0;
    for (const Trial& t : lastLevel) {
        const double p = std::exp(-0.5 * (t.chi2 - best.chi2));
        sp += p;
        sLat += p * t.latitude;
        sLon += p * t.longitude;
        sDepth += p * t.depth;
    }
    h.expectLatitude = sp > 0.0 ? sLat / sp : best.latitude;
    h.expectLongitude = intoStationConvention(sp > 0.0 ? sLon / sp : best.longitude);
    h.expectDepth = sp > 0.0 ? sDepth / sp : best.depth;
    ellipsoidAt(control, obs, best, h.ellipsoid);

    h.vpvsRatio = control.vp / control.vs;
    double spMin = std::numeric_limits<double>::infinity(), spMax = -spMin;
    // For each station, the first P and the first S in file order form a pair; stations lacking
    // either are skipped.
    for (int station : seen) {
        auto first = [&](bool s) {
            return std::find_if(obs.begin(), obs.end(),
                                [&](const Observation& o) { return o.station == station && o.isS == s; });
        };
        const auto p = first(false), s = first(true);
        if (p == obs.end() || s == obs.end()) continue;
        ++h.vpvsPairCount;
        spMin = std::min(spMin, s->time - p->time);
        spMax = std::max(spMax, s->time - p->time);
    }
    h.spDifferenceSpread = h.vpvsPairCount > 0 ? spMax - spMin : 0.0;
}

LocNode* buildList(const Control& control, const Result& result)
{
    // The FAIL modes hand back progressively fuller structures: no list, a node without a
    // location, a location without a hypocentre, or one without arrivals.
    if (control.fail == FailMode::NO_LIST) return nullptr;
    LocNode* node = new LocNode{nullptr, nullptr};
    if (control.fail == FailMode::NO_LOCATION) return node;
    // The location starts with null pointers and zero arrivals, so any part skipped by a FAIL mode
    // reads as empty and freeLocList can delete it unconditionally.
    node->plocation = new Location{nullptr, nullptr, 0};
    if (control.fail != FailMode::NO_HYPO) node->plocation->phypo = new Hypocentre(result.hypo);
    if (control.fail != FailMode::NO_ARRIVALS) {
        node->plocation->narrivals = static_cast<int>(result.arrivals.size());
        node->plocation->parrivals = new Arrival[result.arrivals.size()];
        std::copy(result.arrivals.begin(), result.arrivals.end(), node->plocation->parrivals);
    }
    return node;
}

}  // namespace

int NLLoc(const char* pid, const char* controlFile, char** controlLines, int controlLineCount, int returnLocations,
          int returnSearchTree, int returnScatter, LocNode** ploc_list_head)
{
    ++callCount;
    // Arguments are recorded before any parsing, so failed calls are recorded too; headNullOnEntry
    // is true only for a non-null head pointing to null.
    lastCall = NLLocCallRecord{pid == nullptr, controlLines == nullptr, controlLineCount, returnLocations,
                               returnSearchTree, returnScatter, ploc_list_head != nullptr && *ploc_list_head == nullptr};

    Control control;
    int status = readControl(controlFile, control);
    if (status != 0) return status;
    std::vector<Observation> obs;
    double reference = 0.0;
    status = readObservations(control, obs, reference);
    if (status != 0) return status;
    takeObservedLongitudesByWholeTurns(obs);

    // The head is written only when a location is asked for and there is at least one usable
    // observation; otherwise it is left as the caller passed it.
    if (!obs.empty() && returnLocations == 1 && ploc_list_head != nullptr) {
        Trial best{};
        double misfitMax = 0.0;
        std::vector<Trial> lastLevel;
        if (!search(control, obs, best, misfitMax, lastLevel)) return fail(4, "search grid too large");
        Result result;
        fillResult(control, obs, reference, best, misfitMax, lastLevel, result);
        *ploc_list_head = buildList(control, result);
        if (*ploc_list_head != nullptr) ++openLists;
    }
    // A FAIL CODE return replaces 0 but does not withhold the list, so the caller must still free
    // it.
    return control.failWithCode ? control.failCode : 0;
}

void freeLocList(LocNode* head, int which)
{
    // which is only recorded for the test hook and has no effect on what is released.
    lastFreeWhich = which;
    if (head == nullptr) return;
    // Counts one released list per non-null head, mirroring the increment in NLLoc.
    --openLists;
    while (head != nullptr) {
        LocNode* next = head->next;
        if (head->plocation != nullptr) {
            // Deleting a null hypocentre or arrival array is harmless, which covers the partial
            // lists produced by the FAIL modes.
            delete head->plocation->phypo;
            delete[] head->plocation->parrivals;
            delete head->plocation;
        }
        delete head;
        head = next;
    }
}

int nllStandinCallCount() { return callCount; }

int nllStandinOpenLists() { return openLists; }

NLLocCallRecord nllStandinLastCall() { return lastCall; }

int nllStandinLastFreeWhich() { return lastFreeWhich; }
