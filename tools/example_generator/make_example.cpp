// Writes the shipped example into a directory: a synthetic network
// ("info.dat"), a layered model ("velmod.hdr"), the parameters ("params.txt"),
// a few hours of picks from known hypocentres ("picks.txt") and the list of
// those hypocentres ("true_events.txt").
//
// Arrival times come from the program's own projection and travel times, so
// a correct run finds every event close to where it was placed. The random
// numbers are drawn from a fixed seed with portable arithmetic, so the output
// is the same on every build.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "querl/cartesian.h"
#include "querl/position.h"
#include "querl/traveltime1d.h"
#include "querl/velmod.h"

namespace {

// Parameters written to params.txt; the S arrivals use the same ratio.
const float vpVsRatio = 1.75f;
const double latencyWindow = 0.1;

const int stationColumns = 6;
const int stationRows = 5;
const double networkWidthKm = 150.0;
const double networkCentreLon = 9.0;
const double networkCentreLat = 46.0;

const int eventCount = 24;
const double firstOrigin = 1622505900.0;  // 2021-06-01 00:05:00 UTC
const int quietSpuriousCount = 30;
const int eventSpuriousCount = 8;
const int repeatCount = 6;

struct Layer {
    double velocity;
    double top;
};

const Layer layers[] = {{5.5, 0.0}, {6.0, 4.0}, {6.4, 12.0}, {6.9, 22.0}, {8.0, 32.0}};

struct Station {
    std::string code;
    double lat;
    double lon;
    double elevation;
    Position pos;
};

struct Event {
    double originTime;
    Position hypocentre;
    float lat;
    float lon;
};

struct Pick {
    double time;
    std::string station;
    std::string method;
    std::string phase;
    int weight;
    std::string polarity;
};

class Random {
public:
    explicit Random(unsigned seed) : engine(seed) {}

    // The standard distributions differ between libraries; the engine's raw
    // output does not.
    double uniform(double low, double high)
    {
        return low + (high - low) * ((engine() + 0.5) / 4294967296.0);
    }

    double gaussian(double sigma, double limit)
    {
        double u1 = uniform(0.0, 1.0);
        double u2 = uniform(0.0, 1.0);
        double value = sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
        return std::max(-limit, std::min(limit, value));
    }

    bool chance(double probability) { return uniform(0.0, 1.0) < probability; }

    int below(int n) { return static_cast<int>(engine() % static_cast<unsigned>(n)); }

private:
    std::mt19937 engine;
};

FILE* openOutput(const std::string& dir, const char* name)
{
    std::string path = dir + "/" + name;
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "make_example: cannot write '%s'\n", path.c_str());
        std::exit(1);
    }
    return out;
}

void closeOutput(FILE* out)
{
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "make_example: write error\n");
        std::exit(1);
    }
}

void writeVelocityModel(const std::string& dir)
{
    FILE* out = openOutput(dir, "velmod.hdr");
    for (const Layer& layer : layers) std::fprintf(out, "%7.3f%7.3f\n", layer.velocity, layer.top);
    closeOutput(out);
}

void writeParameters(const std::string& dir)
{
    FILE* out = openOutput(dir, "params.txt");
    std::fprintf(out,
                 "# querl parameters for the synthetic example network\n"
                 "stackSpacing: 10\n"
                 "stackDepth: 30\n"
                 "stackWindow: 90\n"
                 "associationThreshold: 2.0\n"
                 "eventThreshold: 8\n"
                 "pEventWindow: 60\n"
                 "sEventWindow: 90\n"
                 "pToSVelocityRatio: %.2f\n"
                 "eventCutoff: 120\n"
                 "pPickResidualCutoff: 2.0\n"
                 "sPickResidualCutoff: 3.0\n"
                 "eventFilename: events.txt\n"
                 "unusedPickFilename: unusedpicks.txt\n"
                 "networkConfigFilename: info.dat\n"
                 "velmodFilename: velmod.hdr\n"
                 "latencyFilename: latency_error.txt\n"
                 "latencyValue: %.1f\n",
                 vpVsRatio, latencyWindow);
    closeOutput(out);
}

// Stations on a jittered lattice over the square, written with the rounding
// of the file and read back from it, as the program sees them.
std::vector<Station> makeStations(Random& random)
{
    Cartesian layout(static_cast<float>(networkCentreLon), static_cast<float>(networkCentreLat), 0.0f);
    std::vector<Station> stations;
    double half = networkWidthKm / 2.0;
    for (int row = 0; row < stationRows; ++row) {
        for (int column = 0; column < stationColumns; ++column) {
            double x = -half + column * networkWidthKm / (stationColumns - 1) + random.uniform(-8.0, 8.0);
            double y = -half + row * networkWidthKm / (stationRows - 1) + random.uniform(-8.0, 8.0);
            x = std::max(-half, std::min(half, x));
            y = std::max(-half, std::min(half, y));
            float lon = 0.0f;
            float lat = 0.0f;
            layout.toLonLat(static_cast<float>(x), static_cast<float>(y), &lon, &lat);

            char text[64];
            Station station;
            std::snprintf(text, sizeof text, "QR%02d", static_cast<int>(stations.size()) + 1);
            station.code = text;
            std::snprintf(text, sizeof text, "%.4f", lat);
            station.lat = std::atof(text);
            std::snprintf(text, sizeof text, "%.4f", lon);
            station.lon = std::atof(text);
            station.elevation = std::round(random.uniform(200.0, 2400.0));
            stations.push_back(station);
        }
    }
    return stations;
}

// The program's frame: centred on the stations' longitude-latitude box, in
// single precision.
Cartesian networkFrame(const std::vector<Station>& stations)
{
    float minLon = 3.4028235e38f, minLat = 3.4028235e38f;
    float maxLon = -3.4028235e38f, maxLat = -3.4028235e38f;
    for (const Station& s : stations) {
        minLon = std::min(minLon, static_cast<float>(s.lon));
        maxLon = std::max(maxLon, static_cast<float>(s.lon));
        minLat = std::min(minLat, static_cast<float>(s.lat));
        maxLat = std::max(maxLat, static_cast<float>(s.lat));
    }
    return Cartesian((minLon + maxLon) / 2.0f, (minLat + maxLat) / 2.0f, 0.0f);
}

void writeStations(const std::string& dir, const std::vector<Station>& stations)
{
    FILE* out = openOutput(dir, "info.dat");
    int serial = 1001;
    for (const Station& s : stations)
        std::fprintf(out, "SY %d HHZ 100 3 1.0 0 %s %.4f %.4f %.0f 0 0 0 0 0\n", serial++, s.code.c_str(), s.lat,
                     s.lon, s.elevation);
    closeOutput(out);
}

float travelTime(const VelMod& model, const Position& source, const Position& receiver)
{
    double t = 0.0;
    double ain = 0.0;
    TravelTime1D(source.pythag2d(receiver), -source.z, model.nl - 1, model.v, model.top, t, ain);
    return static_cast<float>(t);
}

std::vector<Event> makeEvents(Random& random, const Cartesian& frame)
{
    std::vector<Event> events;
    double origin = firstOrigin;
    for (int n = 0; n < eventCount; ++n) {
        Event event;
        event.originTime = std::round(origin * 1000.0) / 1000.0;
        float x = static_cast<float>(random.uniform(-55.0, 55.0));
        float y = static_cast<float>(random.uniform(-55.0, 55.0));
        float depth = static_cast<float>(std::round(random.uniform(4.0, 18.0) * 100.0) / 100.0);
        event.hypocentre = Position(x, y, -depth);
        frame.toLonLat(x, y, &event.lon, &event.lat);
        events.push_back(event);
        origin += random.uniform(360.0, 600.0);
    }
    return events;
}

void writeEvents(const std::string& dir, const std::vector<Event>& events)
{
    FILE* out = openOutput(dir, "true_events.txt");
    std::fprintf(out, "# origin time (epoch s), latitude, longitude (degrees), depth (km)\n");
    for (const Event& e : events)
        std::fprintf(out, "%.3f %.5f %.5f %.2f\n", e.originTime, e.lat, e.lon, -e.hypocentre.z);
    closeOutput(out);
}

double milliseconds(double t) { return std::round(t * 1000.0) / 1000.0; }

std::vector<Pick> makePicks(Random& random, const VelMod& model, const std::vector<Station>& stations,
                            const std::vector<Event>& events)
{
    std::vector<Pick> picks;
    for (const Event& e : events) {
        for (const Station& s : stations) {
            double distance = e.hypocentre.pythag2d(s.pos);
            if (distance > 90.0 && !random.chance(0.7)) continue;
            float tp = travelTime(model, e.hypocentre, s.pos);
            double p = milliseconds(e.originTime + tp + random.gaussian(0.04, 0.12));
            int polarity = random.below(5);
            picks.push_back({p, s.code, "AIC", "P", random.below(3),
                             polarity < 2 ? "U" : (polarity < 4 ? "D" : "_")});
            if (distance < 70.0 && random.chance(0.8)) {
                double sTime = milliseconds(e.originTime + tp * vpVsRatio + random.gaussian(0.08, 0.25));
                if (sTime - p > 0.3) picks.push_back({sTime, s.code, "AIC", "S", 1 + random.below(3), "_"});
            }
        }
    }

    auto clearOfPicks = [&](const std::string& code, double t, double margin) {
        return std::none_of(picks.begin(), picks.end(), [&](const Pick& p) {
            return p.station == code && std::fabs(p.time - t) < margin;
        });
    };
    auto clearOfEvents = [&](double t) {
        return std::none_of(events.begin(), events.end(), [&](const Event& e) {
            return t > e.originTime - 5.0 && t < e.originTime + 100.0;
        });
    };

    std::vector<Pick> spurious;
    double first = events.front().originTime - 60.0;
    double last = events.back().originTime + 100.0;
    while (static_cast<int>(spurious.size()) < quietSpuriousCount) {
        double t = milliseconds(random.uniform(first, last));
        const Station& s = stations[random.below(static_cast<int>(stations.size()))];
        if (clearOfEvents(t) && clearOfPicks(s.code, t, 1.0)) spurious.push_back({t, s.code, "AIC", "P", 3, "_"});
    }
    // Spurious picks inside events keep clear of every arrival the event
    // predicts at that station, so they cannot pass for one of its phases.
    int inside = 0;
    while (inside < eventSpuriousCount) {
        const Event& e = events[random.below(static_cast<int>(events.size()))];
        const Station& s = stations[random.below(static_cast<int>(stations.size()))];
        double t = milliseconds(e.originTime + random.uniform(5.0, 60.0));
        float tp = travelTime(model, e.hypocentre, s.pos);
        double predictedP = e.originTime + tp;
        double predictedS = e.originTime + tp * vpVsRatio;
        if (std::fabs(t - predictedP) > 4.0 && std::fabs(t - predictedS) > 4.0 && clearOfPicks(s.code, t, 4.0)) {
            spurious.push_back({t, s.code, "AIC", "P", 3, "_"});
            ++inside;
        }
    }
    picks.insert(picks.end(), spurious.begin(), spurious.end());

    // Repeats of real arrivals inside the latency window, as a picker that
    // reports the same onset twice would send them.
    std::vector<Pick> repeats;
    while (static_cast<int>(repeats.size()) < repeatCount) {
        Pick repeat = picks[random.below(static_cast<int>(picks.size()) - quietSpuriousCount - eventSpuriousCount)];
        repeat.time = milliseconds(repeat.time + random.uniform(0.02, 0.08));
        bool taken = std::any_of(repeats.begin(), repeats.end(),
                                 [&](const Pick& r) { return r.station == repeat.station; });
        if (!taken) repeats.push_back(repeat);
    }
    picks.insert(picks.end(), repeats.begin(), repeats.end());

    std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) { return a.time < b.time; });
    return picks;
}

void writePicks(const std::string& dir, const std::vector<Pick>& picks)
{
    FILE* out = openOutput(dir, "picks.txt");
    for (const Pick& p : picks)
        std::fprintf(out, "%.3f %s %s %s %d %s\n", p.time, p.station.c_str(), p.method.c_str(), p.phase.c_str(),
                     p.weight, p.polarity.c_str());
    closeOutput(out);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    Random random(20210601u);

    writeVelocityModel(dir);
    writeParameters(dir);
    // The model's arrays live until exit, as they do in the program.
    static VelMod model;
    if (!model.create(dir + "/velmod.hdr")) return 1;

    std::vector<Station> stations = makeStations(random);
    writeStations(dir, stations);
    Cartesian frame = networkFrame(stations);
    for (Station& s : stations) {
        float x = 0.0f;
        float y = 0.0f;
        frame.toXYZ(static_cast<float>(s.lon), static_cast<float>(s.lat), &x, &y);
        s.pos = Position(x, y, static_cast<float>(s.elevation * 0.0010000000474974513));
    }

    std::vector<Event> events = makeEvents(random, frame);
    writeEvents(dir, events);
    writePicks(dir, makePicks(random, model, stations, events));
    return 0;
}
