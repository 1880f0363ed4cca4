// A small stand-in for HYPO71PC: it reads the deck that the HYPO71 locator
// writes, finds the epicentre at the deck's fixed trial depth by a grid
// search over the layered model, and prints the summary, the error line and
// the station list in the columns the locator reads back.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <fstream>
#include <string>
#include <vector>

#include "hypo71/utl_3d_dist.h"
#include "querl/traveltime1d.h"

namespace {

// S times are the P times of the same model multiplied by this ratio.
const double VP_VS = 1.73;

struct Station {
    std::string code;
    double lat;
    double lon;
};

struct Phase {
    std::string code;
    std::string remark;
    double time;
    double weight;
    bool isS;
};

// Layers from index 1, index 0 a copy of index 1, as the travel-time routine
// expects.
struct Model {
    // Starts with a placeholder at index 0, so the layers pushed later land at index 1 on and
    // layers() is the count without it.
    std::vector<double> v{0.0};
    std::vector<double> top{0.0};
    int layers() const { return static_cast<int>(v.size()) - 1; }
};

// Takes 1-based inclusive columns; for example, columns("ABCDEF", 3, 6) gives "CDEF". A line
// shorter than first gives an empty string, and one ending before last gives only what is there.
std::string columns(const std::string& line, size_t first, size_t last)
{
    if (line.size() < first) return std::string();
    return line.substr(first - 1, last - first + 1);
}

// Strips spaces only; tabs stay.
std::string trimmed(const std::string& s)
{
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// atof yields 0 for blank or non-numeric columns, so an empty field reads as zero.
double number(const std::string& line, size_t first, size_t last)
{
    return atof(columns(line, first, last).c_str());
}

// A phase record has a blank column 9 and ten digits in columns 10 to 19, the year to minute that
// minuteStart reads.
bool isPhaseRecord(const std::string& line)
{
    if (line.size() < 24 || line[8] != ' ') return false;
    return std::all_of(line.begin() + 9, line.begin() + 19, [](char c) { return c >= '0' && c <= '9'; });
}

// A last digit k gives weight (4 - k) / 4: 0 gives 1, 1 gives 0.75, 3 gives 0.25, and 4 or more
// gives 0. An empty remark or a non-digit ending gives full weight.
double remarkWeight(const std::string& remark)
{
    if (remark.empty()) return 1.0;
    char w = remark.back();
    if (w < '0' || w > '9') return 1.0;
    int k = w - '0';
    return k >= 4 ? 0.0 : (4 - k) / 4.0;
}

// Two-digit years below 50 fall in the 2000s, others in the 1900s; timegm takes the fields as UTC,
// with seconds left at zero for the caller to add.
double minuteStart(const std::string& line)
{
    struct tm t = {};
    int yy = atoi(columns(line, 10, 11).c_str());
    t.tm_year = (yy < 50 ? 2000 + yy : 1900 + yy) - 1900;
    t.tm_mon = atoi(columns(line, 12, 13).c_str()) - 1;
    t.tm_mday = atoi(columns(line, 14, 15).c_str());
    t.tm_hour = atoi(columns(line, 16, 17).c_str());
    t.tm_min = atoi(columns(line, 18, 19).c_str());
    return static_cast<double>(timegm(&t));
}

struct Deck {
    std::vector<Station> stations;
    Model model;
    double depth = 0.0;
    std::vector<Phase> phases;
};

// Skips lines up to the first blank one, then reads stations up to the next blank line and layers
// up to the one after. The line that follows holds the trial depth, and phase records run until
// the first line that is not one. Fails with no depth line or no layer.
bool readDeck(const std::string& name, Deck& deck)
{
    std::ifstream in(name);
    if (!in) return false;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    size_t i = 1;
    while (i < lines.size() && !lines[i].empty()) ++i;
    // Latitude and longitude are degrees plus decimal minutes, negated for S and W.
    for (++i; i < lines.size() && !lines[i].empty(); ++i) {
        const std::string& l = lines[i];
        Station s;
        s.code = trimmed(columns(l, 3, 6));
        s.lat = number(l, 7, 8) + number(l, 9, 13) / 60.0;
        if (columns(l, 14, 14) == "S") s.lat = -s.lat;
        s.lon = number(l, 15, 17) + number(l, 18, 22) / 60.0;
        if (columns(l, 23, 23) == "W") s.lon = -s.lon;
        deck.stations.push_back(s);
    }
    for (++i; i < lines.size() && !lines[i].empty(); ++i) {
        double v = 0.0, top = 0.0;
        // Model lines that do not hold two numbers are skipped rather than refused.
        if (sscanf(lines[i].c_str(), "%lf %lf", &v, &top) == 2) {
            deck.model.v.push_back(v);
            deck.model.top.push_back(top);
        }
    }
    if (++i >= lines.size()) return false;
    deck.depth = number(lines[i], 2, 4);
    for (++i; i < lines.size() && isPhaseRecord(lines[i]); ++i) {
        const std::string& l = lines[i];
        double base = minuteStart(l);
        Phase p;
        p.code = trimmed(columns(l, 1, 4));
        p.remark = trimmed(columns(l, 5, 8));
        p.time = base + number(l, 20, 24);
        p.weight = remarkWeight(p.remark);
        p.isS = false;
        deck.phases.push_back(p);
        // A non-blank S remark adds a second phase for the same station, with its own time and
        // weight.
        std::string sRemark = trimmed(columns(l, 37, 40));
        if (!sRemark.empty()) {
            p.remark = sRemark;
            p.time = base + number(l, 31, 36);
            p.weight = remarkWeight(sRemark);
            p.isS = true;
            deck.phases.push_back(p);
        }
    }
    if (deck.model.layers() < 1) return false;
    deck.model.v[0] = deck.model.v[1];
    deck.model.top[0] = deck.model.top[1];
    return true;
}

// First station with that code, or null; evaluate gives phases with no station zero weight.
const Station* findStation(const Deck& deck, const std::string& code)
{
    auto it = std::find_if(deck.stations.begin(), deck.stations.end(),
                           [&code](const Station& s) { return s.code == code; });
    return it == deck.stations.end() ? nullptr : &*it;
}

// rms starts huge so that any fit with weight replaces it; the per-phase vectors follow
// deck.phases in order.
struct Fit {
    double lat = 0.0;
    double lon = 0.0;
    double origin = 0.0;
    double rms = 1e30;
    std::vector<double> residual;
    std::vector<double> distance;
    std::vector<double> azimuth;
    std::vector<double> angle;
};

// Travel time from an epicentre at the deck's depth; the receiver's height
// is ignored, as the locator's own travel times do.
double travelTime(Deck& deck, double lat, double lon, const Station& st, bool isS, double& dist, double& az,
                  double& ain)
{
    double hdis = 0.0, baz = 0.0;
    utl_3d_dist(lat, lon, 0.0, st.lat, st.lon, 0.0, &hdis, &dist, &az, &baz, 0);
    double t = 0.0;
    ain = 0.0;
    TravelTime1D(dist, deck.depth, deck.model.layers(), deck.model.v.data(), deck.model.top.data(), t, ain);
    // The S time is the P time scaled by VP_VS.
    return isS ? t * VP_VS : t;
}

// The origin is the weighted mean of observed minus computed times, and rms is the weighted root
// mean square of the residuals. For example, two phases of weight 1 whose differences are 10 and
// 12 give origin 11, residuals -1 and +1, and rms 1.
Fit evaluate(Deck& deck, double lat, double lon)
{
    Fit fit;
    fit.lat = lat;
    fit.lon = lon;
    std::vector<double> tt;
    double sumW = 0.0, sumWT = 0.0;
    for (const Phase& p : deck.phases) {
        const Station* st = findStation(deck, p.code);
        double dist = 0.0, az = 0.0, ain = 0.0;
        double t = st ? travelTime(deck, lat, lon, *st, p.isS, dist, az, ain) : 0.0;
        tt.push_back(t);
        fit.distance.push_back(dist);
        fit.azimuth.push_back(az);
        fit.angle.push_back(ain);
        double w = st ? p.weight : 0.0;
        sumW += w;
        sumWT += w * (p.time - t);
    }
    // With no weight the fit keeps rms 1e30 and no residuals, so it never becomes the best.
    if (sumW <= 0.0) return fit;
    fit.origin = sumWT / sumW;
    double sumWR2 = 0.0;
    for (size_t k = 0; k < deck.phases.size(); ++k) {
        double r = deck.phases[k].time - fit.origin - tt[k];
        fit.residual.push_back(r);
        const Station* st = findStation(deck, deck.phases[k].code);
        if (st) sumWR2 += deck.phases[k].weight * r * r;
    }
    fit.rms = sqrt(sumWR2 / sumW);
    return fit;
}

Fit gridSearch(Deck& deck)
{
    double lat0 = 0.0, lon0 = 0.0;
    int n = 0;
    for (const Phase& p : deck.phases) {
        const Station* st = findStation(deck, p.code);
        if (st == nullptr || p.isS) continue;
        lat0 += st->lat;
        lon0 += st->lon;
        ++n;
    }
    lat0 /= n;
    lon0 /= n;

    Fit best = evaluate(deck, lat0, lon0);
    double step = 0.05;
    int half = 20;
    while (step > 1e-5) {
        // The centre is fixed for the whole pass, and only a strictly lower rms replaces the best.
        double clat = best.lat, clon = best.lon;
        for (int i = -half; i <= half; ++i)
            for (int j = -half; j <= half; ++j) {
                Fit f = evaluate(deck, clat + i * step, clon + j * step);
                if (f.rms < best.rms) best = f;
            }
        step /= 5.0;
        half = 6;
    }
    return best;
}

// Uses P azimuths only and includes the wrap from the last back to the first. For example, 10, 100
// and 200 give gaps of 90 and 100 and a wrap of 170, so the gap is 170.
double azimuthalGap(const Fit& fit, const Deck& deck)
{
    std::vector<double> az;
    for (size_t k = 0; k < deck.phases.size(); ++k)
        if (!deck.phases[k].isS) az.push_back(fit.azimuth[k]);
    std::sort(az.begin(), az.end());
    double gap = az.empty() ? 360.0 : 360.0 - az.back() + az.front();
    for (size_t k = 1; k < az.size(); ++k) gap = std::max(gap, az[k] - az[k - 1]);
    return gap;
}

// A print line of 132 columns, filled field by field at 1-based columns.
struct Line {
    std::string text = std::string(132, ' ');
    void put(size_t col, const char* fmt, double value)
    {
        char buf[64];
        snprintf(buf, sizeof buf, fmt, value);
        text.replace(col - 1, strlen(buf), buf);
    }
    void put(size_t col, const char* fmt, int value)
    {
        char buf[64];
        snprintf(buf, sizeof buf, fmt, value);
        text.replace(col - 1, strlen(buf), buf);
    }
    void put(size_t col, const std::string& s) { text.replace(col - 1, s.size(), s); }
    std::string str() const
    {
        size_t e = text.find_last_not_of(' ');
        return (e == std::string::npos ? std::string() : text.substr(0, e + 1)) + "\n";
    }
};

void writePrint(FILE* out, const Deck& deck, const Fit& fit)
{
    fputs(" HYPO71PC STAND-IN\n", out);

    Line error;
    error.put(2, std::string("ERRORS (KM)"));
    // All three values are derived from rms alone; for example, rms 0.1 gives 0.21, 0.21 and 0.41.
    error.put(96, "%6.2f", 2.0 * fit.rms + 0.01);
    error.put(102, "%6.2f", 2.0 * fit.rms + 0.01);
    error.put(108, "%5.2f", 4.0 * fit.rms + 0.01);
    fputs(error.str().c_str(), out);
    fputs("\n", out);
    fprintf(out, " TRIAL DEPTH %6.2f\n", deck.depth);

    fprintf(out, "  DATE    ORIGIN    LAT %c    LONG %c    DEPTH    MAG  NO DM GAP M  RMS  ERH  ERZ\n",
            fit.lat < 0.0 ? 'S' : 'N', fit.lon < 0.0 ? 'W' : 'E');
    // floor keeps the fractional second non-negative for an origin before the epoch; gmtime_r
    // splits the whole seconds as UTC.
    time_t whole = static_cast<time_t>(floor(fit.origin));
    struct tm t;
    gmtime_r(&whole, &t);
    double sec = t.tm_sec + (fit.origin - static_cast<double>(whole));
    double alat = fabs(fit.lat), alon = fabs(fit.lon);
    // Latitude and longitude are written as whole degrees and decimal minutes of their absolute
    // values, with the hemisphere letter in the header. For example, -12.5 gives 12, 30.00 and S.
    int latDeg = static_cast<int>(alat), lonDeg = static_cast<int>(alon);
    Line summary;
    summary.put(2, "%2d", t.tm_year % 100);
    summary.put(4, "%02d", t.tm_mon + 1);
    summary.put(6, "%02d", t.tm_mday);
    summary.put(9, "%2d", t.tm_hour);
    summary.put(11, "%02d", t.tm_min);
    summary.put(14, "%5.2f", sec);
    summary.put(20, "%2d", latDeg);
    summary.put(22, std::string("-"));
    summary.put(23, "%5.2f", 60.0 * (alat - latDeg));
    summary.put(29, "%3d", lonDeg);
    summary.put(32, std::string("-"));
    summary.put(33, "%5.2f", 60.0 * (alon - lonDeg));
    summary.put(39, "%6.2f", deck.depth);
    // This count includes the S phases.
    summary.put(52, "%3d", static_cast<int>(deck.phases.size()));
    summary.put(59, "%3d", static_cast<int>(lround(azimuthalGap(fit, deck))));
    summary.put(64, "%5.2f", fit.rms);
    fputs(summary.str().c_str(), out);
    fputs("\n", out);
    fputs("  STN  DIST  AZM AIN PRMK       P-SEC             DLY/H1 P-RES P-WT", out);
    fputs("                                  SRMK            S-RES  S-WT\n", out);

    // Lists one line per P phase; the first S phase with the same code adds its remark, residual
    // and weight to that line.
    for (size_t k = 0; k < deck.phases.size(); ++k) {
        const Phase& p = deck.phases[k];
        if (p.isS) continue;
        Line st;
        st.put(2, p.code.substr(0, 4));
        st.put(7, "%5.1f", fit.distance[k]);
        st.put(12, "%4d", static_cast<int>(lround(fit.azimuth[k])));
        st.put(17, "%3d", static_cast<int>(lround(fit.angle[k])));
        st.put(21, p.remark.substr(0, 4));
        st.put(48, "%6.2f", 0.0);
        st.put(54, "%6.2f", fit.residual[k]);
        st.put(61, "%5.2f", p.weight);
        auto s = std::find_if(deck.phases.begin(), deck.phases.end(),
                              [&p](const Phase& q) { return q.isS && q.code == p.code; });
        if (s != deck.phases.end()) {
            size_t ks = static_cast<size_t>(s - deck.phases.begin());
            st.put(100, s->remark.substr(0, 4));
            st.put(116, "%6.2f", fit.residual[ks]);
            st.put(123, "%5.2f", s->weight);
        }
        fputs(st.str().c_str(), out);
    }
    fputs("\n", out);
}

}

int main()
{
    // Three file names are read, one per line; only the first two are opened.
    std::string inpName, prtName, punName;
    std::getline(std::cin, inpName);
    std::getline(std::cin, prtName);
    std::getline(std::cin, punName);

    Deck deck;
    if (!readDeck(inpName, deck)) {
        std::cout << "hypo71pc: cannot read deck '" << inpName << "'" << std::endl;
        return 1;
    }
    FILE* out = fopen(prtName.c_str(), "w");
    if (out == nullptr) {
        std::cout << "hypo71pc: cannot write '" << prtName << "'" << std::endl;
        return 1;
    }
    int pCount = static_cast<int>(std::count_if(deck.phases.begin(), deck.phases.end(), [&deck](const Phase& p) {
        return !p.isS && findStation(deck, p.code) != nullptr;
    }));
    // Fewer than three P phases at known stations give a notice in the print file and a zero exit
    // status, not a failure.
    if (pCount < 3) {
        fputs(" HYPO71PC STAND-IN\n INSUFFICIENT DATA FOR LOCATING THIS QUAKE\n", out);
        fclose(out);
        std::cout << "hypo71pc: " << pCount << " P phases, no location" << std::endl;
        return 0;
    }
    Fit fit = gridSearch(deck);
    writePrint(out, deck, fit);
    fclose(out);
    std::cout << "hypo71pc: depth " << deck.depth << " rms " << fit.rms << std::endl;
    return 0;
}
