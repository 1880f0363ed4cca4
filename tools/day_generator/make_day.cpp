// Writes a synthetic span of picks for a regional network into a directory:
// "info.dat", "velmod.hdr", "params.txt", "picks.txt" and "true_events.txt",
// with the example's model and parameters.
//
// Events come at random times with magnitudes from an exponential law, so
// most are small and seen by a few stations and some reach the whole
// network. About a tenth of the picks are false, and a few are repeats
// inside the latency window. The output depends only on the options.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "querl/cartesian.h"
#include "querl/position.h"
#include "querl/velmod.h"
#include "tools/synthetic/synthetic.h"

namespace {

using namespace synthetic;

// Defaults for any option not given on the command line. The seed is the only source of
// randomness, so the same options always give the same files.
struct Options {
    std::string dir;
    int stations = 60;
    int events = 2000;
    double hours = 24.0;
    double widthKm = 150.0;
    double falseFraction = 0.10;
    unsigned seed = 20240101u;
};

// reachKm is the largest horizontal distance at which a station can still get picks from this
// event. lat and lon are used only for true_events.txt.
struct Event {
    double originTime;
    Position hypocentre;
    double reachKm;
    float lat;
    float lon;
};

const double firstOrigin = 1704067200.0;  // 2024-01-01 00:00:00 UTC
const double centreLon = 8.5;
const double centreLat = 46.5;

std::vector<Station> makeStations(Random& random, const Options& o)
{
    // The stations go on a near-square grid with just enough rows to hold them. For 60 stations,
    // columns = ceil(7.75) = 8 and rows = (60 + 7) / 8 = 8, so the last row holds only 4 stations.
    int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(o.stations))));
    int rows = (o.stations + columns - 1) / columns;
    Cartesian layout(static_cast<float>(centreLon), static_cast<float>(centreLat), 0.0f);
    double half = o.widthKm / 2.0;
    // The max(1, ...) keeps a single column or row from dividing by zero. With a width of 150 and
    // 8 columns, cellX = 150 / 7 ≈ 21.4 km.
    double cellX = o.widthKm / std::max(1, columns - 1);
    double cellY = o.widthKm / std::max(1, rows - 1);
    std::vector<Station> stations;
    for (int n = 0; n < o.stations; ++n) {
        // Station n sits in column n % columns and row n / columns, moved by up to 30% of a cell.
        // stationAt then clamps it back into the square.
        double x = -half + (n % columns) * cellX + random.uniform(-0.3, 0.3) * cellX;
        double y = -half + (n / columns) * cellY + random.uniform(-0.3, 0.3) * cellY;
        char code[16];
        std::snprintf(code, sizeof code, "D%03d", n + 1);
        stations.push_back(stationAt(layout, code, x, y, half, random));
    }
    return stations;
}

std::vector<Event> makeEvents(Random& random, const Cartesian& frame, const Options& o)
{
    std::vector<Event> events;
    double span = o.hours * 3600.0;
    double half = o.widthKm / 2.0;
    for (int n = 0; n < o.events; ++n) {
        Event event;
        // Origin times are uniform over the span and rounded to milliseconds. They are drawn out
        // of order, which is why the list is sorted below.
        event.originTime = milliseconds(firstOrigin + random.uniform(0.0, span));
        // Epicentres stay within 90% of the half-width, so events are not placed right at the edge
        // of the network.
        float x = static_cast<float>(random.uniform(-half * 0.9, half * 0.9));
        float y = static_cast<float>(random.uniform(-half * 0.9, half * 0.9));
        float depth = static_cast<float>(std::round(random.uniform(2.0, 25.0) * 100.0) / 100.0);
        event.hypocentre = Position(x, y, -depth);
        // Magnitude above the smallest one the network sees, b-value 1.
        double magnitude = -std::log(random.uniform(0.0, 1.0)) / std::log(10.0);
        // Magnitude 0 reaches 46 km, magnitude 1 about 145 km, and magnitude 2 would reach 460 km
        // but is capped at 250.
        event.reachKm = std::min(250.0, 46.0 * std::pow(10.0, 0.5 * magnitude));
        // Epicentres are converted with the program's frame from placeStations, not with the
        // layout frame, so the listed positions match the ones the program uses.
        frame.toLonLat(x, y, &event.lon, &event.lat);
        events.push_back(event);
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.originTime < b.originTime; });
    return events;
}

void writeEvents(const std::string& dir, const std::vector<Event>& events)
{
    FILE* out = openOutput(dir, "true_events.txt");
    std::fprintf(out, "# origin time (epoch s), latitude, longitude (degrees), depth (km), reach (km)\n");
    for (const Event& e : events)
        std::fprintf(out, "%.3f %.5f %.5f %.2f %.0f\n", e.originTime, e.lat, e.lon, -e.hypocentre.z, e.reachKm);
    closeOutput(out);
}

std::vector<Pick> makePicks(Random& random, const VelMod& model, const std::vector<Station>& stations,
                            const std::vector<Event>& events, const Options& o)
{
    std::vector<Pick> picks;
    for (const Event& e : events) {
        for (const Station& s : stations) {
            double distance = e.hypocentre.pythag2d(s.pos);
            // A station beyond the reach is skipped without consuming a draw. A station within
            // reach is kept with a 90% chance.
            if (distance > e.reachKm || !random.chance(0.9)) continue;
            float tp = travelTime(model, e.hypocentre, s.pos);
            // The P time is origin plus travel time plus Gaussian noise with sigma 0.05 s, clipped
            // to ±0.15 s and rounded to milliseconds.
            double p = milliseconds(e.originTime + tp + random.gaussian(0.05, 0.15));
            // A draw of 0 or 1 gives polarity U, 2 or 3 gives D, and 4 gives "_". The P weight is
            // 0 to 2.
            int polarity = random.below(5);
            picks.push_back({p, s.code, "AIC", "P", random.below(3),
                             polarity < 2 ? "U" : (polarity < 4 ? "D" : "_")});
            // S picks are made only within 70% of the reach, with a 70% chance. They are dropped
            // when they would fall less than 0.3 s after the P pick.
            if (distance < 0.7 * e.reachKm && random.chance(0.7)) {
                double sTime = milliseconds(e.originTime + tp * vpVsRatio + random.gaussian(0.1, 0.3));
                if (sTime - p > 0.3) picks.push_back({sTime, s.code, "AIC", "S", 1 + random.below(3), "_"});
            }
        }
    }

    size_t real = picks.size();
    double span = o.hours * 3600.0;
    // This makes false picks the requested fraction of all picks. For example, 9000 real picks at
    // 0.1 give 9000 × 0.1 / 0.9 = 1000, which is 1000 out of 10000. parseOptions keeps the
    // fraction below 1.
    size_t falseCount = static_cast<size_t>(std::round(real * o.falseFraction / (1.0 - o.falseFraction)));
    for (size_t n = 0; n < falseCount; ++n) {
        const Station& s = stations[random.below(static_cast<int>(stations.size()))];
        // False picks are spread over the span plus 120 s, are P in 80% of cases, and always carry
        // weight 3.
        picks.push_back({milliseconds(firstOrigin + random.uniform(0.0, span + 120.0)), s.code, "AIC",
                         random.chance(0.8) ? "P" : "S", 3, "_"});
    }
    // A picker that reports the same onset twice, inside the latency window.
    size_t repeatCount = real / 500 + 1;
    // Repeats are drawn only from indices below real, so only true picks are repeated. Each is
    // shifted by 20 to 80 ms, which stays inside the 0.1 s latency window. The real > 0 test keeps
    // below() from receiving 0.
    for (size_t n = 0; n < repeatCount && real > 0; ++n) {
        Pick repeat = picks[random.below(static_cast<int>(real))];
        repeat.time = milliseconds(repeat.time + random.uniform(0.02, 0.08));
        picks.push_back(repeat);
    }

    // The stable sort puts false picks and repeats in among the true picks by time, and keeps the
    // generation order for equal times.
    std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) { return a.time < b.time; });
    return picks;
}

bool parseOptions(int argc, char* argv[], Options& o)
{
    // The first argument must be the directory; after it come name-value pairs. Values are read
    // with atof, and any unknown name rejects the whole command line.
    if (argc < 2 || argv[1][0] == '-') return false;
    o.dir = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const char* name = argv[i];
        double value = std::atof(argv[i + 1]);
        if (std::strcmp(name, "--stations") == 0) o.stations = static_cast<int>(value);
        else if (std::strcmp(name, "--events") == 0) o.events = static_cast<int>(value);
        else if (std::strcmp(name, "--hours") == 0) o.hours = value;
        else if (std::strcmp(name, "--width") == 0) o.widthKm = value;
        else if (std::strcmp(name, "--false") == 0) o.falseFraction = value;
        else if (std::strcmp(name, "--seed") == 0) o.seed = static_cast<unsigned>(value);
        else return false;
    }
    // The program name, the directory and whole pairs make an even count. The loop would silently
    // ignore a trailing name with no value, so this check rejects it.
    return argc % 2 == 0 && o.stations >= 2 && o.events >= 1 && o.hours > 0.0 && o.widthKm > 0.0 &&
           o.falseFraction >= 0.0 && o.falseFraction < 1.0;
}

}  // namespace

int main(int argc, char* argv[])
{
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s <output directory> [--stations N] [--events N] [--hours H] [--width KM]"
                     " [--false FRACTION] [--seed N]\n",
                     argv[0]);
        return 2;
    }
    Random random(o.seed);

    writeVelocityModel(o.dir);
    writeParameters(o.dir);
    // static keeps the model alive until exit.
    static VelMod model;
    // The model is read back from the velmod.hdr just written, so travel times come from the same
    // file the program loads.
    if (!model.create(o.dir + "/velmod.hdr", std::cerr)) return 1;

    std::vector<Station> stations = makeStations(random, o);
    writeStations(o.dir, stations);
    // The frame is built from the rounded station coordinates and then drives the event positions.
    Cartesian frame = placeStations(stations);

    std::vector<Event> events = makeEvents(random, frame, o);
    writeEvents(o.dir, events);
    // Stations, events and picks all consume the same Random in this order. Reordering these calls
    // changes every file for the same seed.
    writePicks(o.dir, makePicks(random, model, stations, events, o));
    return 0;
}
