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
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "querl/cartesian.h"
#include "querl/position.h"
#include "querl/velmod.h"
#include "tools/synthetic/synthetic.h"

namespace {

using namespace synthetic;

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

struct Event {
    double originTime;
    Position hypocentre;
    float lat;
    float lon;
};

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
            char code[16];
            std::snprintf(code, sizeof code, "QR%02d", static_cast<int>(stations.size()) + 1);
            stations.push_back(stationAt(layout, code, x, y, half, random));
        }
    }
    return stations;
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
    if (!model.create(dir + "/velmod.hdr", std::cerr)) return 1;

    std::vector<Station> stations = makeStations(random);
    writeStations(dir, stations);
    Cartesian frame = placeStations(stations);

    std::vector<Event> events = makeEvents(random, frame);
    writeEvents(dir, events);
    writePicks(dir, makePicks(random, model, stations, events));
    return 0;
}
