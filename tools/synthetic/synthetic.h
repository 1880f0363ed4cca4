// Pieces shared by the generators of synthetic networks and picks: portable
// random numbers, output files, the program's frame and travel times.
#ifndef QUERL_TOOLS_SYNTHETIC_H
#define QUERL_TOOLS_SYNTHETIC_H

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

namespace synthetic {

// lat and lon hold the four-decimal values that info.dat contains. stationAt leaves pos unset;
// placeStations fills it in.
struct Station {
    std::string code;
    double lat;
    double lon;
    double elevation;
    Position pos;
};

// Each uniform, chance or below call consumes exactly one engine output, and gaussian consumes
// two.
class Random {
public:
    explicit Random(unsigned seed) : engine(seed) {}

    // The standard distributions differ between libraries; the engine's raw
    // output does not.
    double uniform(double low, double high)
    {
        // An output k maps to (k + 0.5) / 2^32, which lies strictly inside (0, 1). For k = 0 this
        // is about 1.2e-10, so neither bound is ever returned.
        return low + (high - low) * ((engine() + 0.5) / 4294967296.0);
    }

    double gaussian(double sigma, double limit)
    {
        double u1 = uniform(0.0, 1.0);
        double u2 = uniform(0.0, 1.0);
        // The Box–Muller form turns two uniforms into one normal sample with standard deviation
        // sigma. Clamping with sigma 0.05 and limit 0.15 cuts the tails at three sigma.
        double value = sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
        return std::max(-limit, std::min(limit, value));
    }

    bool chance(double probability) { return uniform(0.0, 1.0) < probability; }

    // The result is in 0 to n-1, and n must be positive.
    int below(int n) { return static_cast<int>(engine() % static_cast<unsigned>(n)); }

private:
    std::mt19937 engine;
};

// On failure the program exits with status 1, so callers never receive a null pointer.
inline FILE* openOutput(const std::string& dir, const char* name)
{
    std::string path = dir + "/" + name;
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write '%s'\n", path.c_str());
        std::exit(1);
    }
    return out;
}

inline void closeOutput(FILE* out)
{
    // Checking fclose also reports buffered writes that failed only when they were flushed.
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "write error\n");
        std::exit(1);
    }
}

// Rounds to three decimals, as the files print them: 12.34567 becomes 12.346.
inline double milliseconds(double t) { return std::round(t * 1000.0) / 1000.0; }

// A station at (x, y) of the layout frame, clamped to the square of half
// width `half`, with the rounding of the station file, as the program reads it.
inline Station stationAt(const Cartesian& layout, const std::string& code, double x, double y, double half,
                         Random& random)
{
    x = std::max(-half, std::min(half, x));
    y = std::max(-half, std::min(half, y));
    float lon = 0.0f;
    float lat = 0.0f;
    layout.toLonLat(static_cast<float>(x), static_cast<float>(y), &lon, &lat);

    char text[64];
    Station station;
    station.code = code;
    // The coordinate is printed with %.4f and parsed back, so the station holds what info.dat will
    // contain. Reprinting it with %.4f gives the same text.
    std::snprintf(text, sizeof text, "%.4f", lat);
    station.lat = std::atof(text);
    std::snprintf(text, sizeof text, "%.4f", lon);
    station.lon = std::atof(text);
    // The elevation draw comes after the coordinates and is rounded to a whole number, which
    // writeStations prints with %.0f.
    station.elevation = std::round(random.uniform(200.0, 2400.0));
    return station;
}

// The program's frame: centred on the stations' longitude-latitude box, in
// single precision.
inline Cartesian networkFrame(const std::vector<Station>& stations)
{
    // The bounds start at the extremes of float, so the first station sets all four.
    float minLon = 3.4028235e38f, minLat = 3.4028235e38f;
    float maxLon = -3.4028235e38f, maxLat = -3.4028235e38f;
    for (const Station& s : stations) {
        minLon = std::min(minLon, static_cast<float>(s.lon));
        maxLon = std::max(maxLon, static_cast<float>(s.lon));
        minLat = std::min(minLat, static_cast<float>(s.lat));
        maxLat = std::max(maxLat, static_cast<float>(s.lat));
    }
    // The centre is computed in float, as the comment above says the program does.
    return Cartesian((minLon + maxLon) / 2.0f, (minLat + maxLat) / 2.0f, 0.0f);
}

// Places the stations in the program's frame, with the height it derives
// from the elevation.
inline Cartesian placeStations(std::vector<Station>& stations)
{
    Cartesian frame = networkFrame(stations);
    for (Station& s : stations) {
        float x = 0.0f;
        float y = 0.0f;
        frame.toXYZ(static_cast<float>(s.lon), static_cast<float>(s.lat), &x, &y);
        s.pos = Position(x, y, static_cast<float>(s.elevation * 0.0010000000474974513));
    }
    return frame;
}

inline void writeStations(const std::string& dir, const std::vector<Station>& stations)
{
    FILE* out = openOutput(dir, "info.dat");
    // Serial numbers start at 1001 and increase by one per station, in vector order.
    int serial = 1001;
    for (const Station& s : stations)
        std::fprintf(out, "SY %d HHZ 100 3 1.0 0 %s %.4f %.4f %.0f 0 0 0 0 0\n", serial++, s.code.c_str(), s.lat,
                     s.lon, s.elevation);
    closeOutput(out);
}

inline float travelTime(const VelMod& model, const Position& source, const Position& receiver)
{
    double t = 0.0;
    double ain = 0.0;
    // TravelTime1D receives the horizontal distance, the source depth as a positive value (-z),
    // the index of the last layer and the model arrays. The incidence angle ain is discarded.
    TravelTime1D(source.pythag2d(receiver), -source.z, model.nl - 1, model.v, model.top, t, ain);
    return static_cast<float>(t);
}

// The example network's model and parameters, which the larger synthetic
// days share.
constexpr float vpVsRatio = 1.75f;
// Written to params.txt as latencyValue. The generators shift repeats by 20 to 80 ms, which keeps
// them inside this window.
constexpr double latencyWindow = 0.1;


struct Layer {
    double velocity;
    double top;
};

// Each pair is a velocity and the depth of the layer's top, written in order as two %7.3f columns.
constexpr Layer layers[] = {{5.5, 0.0}, {6.0, 4.0}, {6.4, 12.0}, {6.9, 22.0}, {8.0, 32.0}};

inline void writeVelocityModel(const std::string& dir)
{
    FILE* out = openOutput(dir, "velmod.hdr");
    for (const Layer& layer : layers) std::fprintf(out, "%7.3f%7.3f\n", layer.velocity, layer.top);
    closeOutput(out);
}

inline void writeParameters(const std::string& dir)
{
    FILE* out = openOutput(dir, "params.txt");
    // The ratio is printed with two decimals, which writes 1.75 exactly, so the program uses the
    // same ratio as the generated S picks.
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

// weight is 0 to 3 in the generators, with 3 used for false picks.
struct Pick {
    double time;
    std::string station;
    std::string method;
    std::string phase;
    int weight;
    std::string polarity;
};

inline void writePicks(const std::string& dir, const std::vector<Pick>& picks)
{
    // Picks are written in the order given; both generators sort them by time beforehand.
    FILE* out = openOutput(dir, "picks.txt");
    for (const Pick& p : picks)
        std::fprintf(out, "%.3f %s %s %s %d %s\n", p.time, p.station.c_str(), p.method.c_str(), p.phase.c_str(),
                     p.weight, p.polarity.c_str());
    closeOutput(out);
}

}  // namespace synthetic

#endif
