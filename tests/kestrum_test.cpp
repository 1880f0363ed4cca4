/*
 * Exercises the Kestrum relocator: its record defaults, the azimuthal gap, the median helper, and
 * full relocate runs on synthetic picks. Picks are built from exact travel times from a known
 * source through the locator's own callback, plus chosen offsets, so results can be compared with
 * the truth. The fixture sets parameters, a ten-station network and a Cartesian frame. run
 * captures stdout, which holds one pick line per pick and iteration, and reads loc.debug, which
 * holds the step, misfit and final lines. The parsers below turn those lines into numbers, so
 * tests can check intermediate weights, scales and steps as well as the final origin.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kestrum/kestrum.h"
#include "querl/cartesian.h"
#include "querl/output_failure.h"
#include "querl/position.h"
#include "querl/traveltime1d.h"
#include "querl/velmod.h"
#include "test_support.h"

namespace {

typedef Kestrum::KMPick KMPick;
typedef Kestrum::KMOrigin KMOrigin;

// Three layers over a half-space, as a velocity-model file would give them:
// (5.5, 0), (6.3, 10), (8.0, 30); index 0 repeats layer 1.
double layeredV[] = {5.5, 5.5, 6.3, 8.0};
// Tops in km below the datum, matching layeredV entry for entry.
double layeredTop[] = {0.0, 0.0, 10.0, 30.0};
// One 6 km/s layer, the same speed straightTT uses, so rows built from it match the times.
double uniformV[] = {6.0, 6.0};
double uniformTop[] = {0.0, 0.0};
// Three times straightTT's speed: rows built from it overstate how fast times change, so steps
// overshoot.
double fastV[] = {18.0, 18.0};

// nl counts the entries, including the repeated index 0.
VelMod makeModel(double* v, double* top, int nl)
{
    VelMod m;
    m.nl = nl;
    m.v = v;
    m.top = top;
    return m;
}

// The program's callback: horizontal distance, source depth, nl - 1 layers.
float layeredTT(const Position& src, const Position& rec, float& angle)
{
    double t = 0.0;
    double ain = angle;
    // Depth is passed as the positive -src.z because z is negative below the datum. The angle goes
    // in and comes back through ain.
    TravelTime1D(src.pythag2d(rec), -src.z, 3, layeredV, layeredTop, t, ain);
    angle = static_cast<float>(ain);
    return static_cast<float>(t);
}

const double pi = 3.141592653589793;

// Straight rays at 6 km/s; it also serves sources above the datum.
float straightTT(const Position& src, const Position& rec, float& angle)
{
    double dx = rec.x - src.x;
    double dy = rec.y - src.y;
    double up = rec.z - src.z;
    double d = std::sqrt(dx * dx + dy * dy);
    // Angle from the downward vertical: a receiver straight below the source gives 0. A source 10
    // km straight below the receiver (d 0, up 10) gives atan2(0, -10), which is 180.
    angle = static_cast<float>(std::atan2(d, -up) * 180.0 / pi);
    // Ray length over 6 km/s. No layer lookup is made, which is why sources above the datum work.
    return static_cast<float>(std::sqrt(d * d + up * up) / 6.0);
}

struct Station {
    const char* code;
    float x, y, z;
};

// Positions in km in the frame, with heights of up to 0.6 km above the datum.
const Station network[] = {
    {"ST01", -30, -25, 0.2f}, {"ST02", 28, -20, 0.5f}, {"ST03", 35, 30, 0.1f}, {"ST04", -25, 32, 0.3f},
    {"ST05", 0, -40, 0.0f},   {"ST06", 42, 2, 0.4f},   {"ST07", -40, 5, 0.2f}, {"ST08", 5, 38, 0.6f},
    {"ST09", 12, -8, 0.1f},   {"ST10", -8, 10, 0.3f},
};

const double baseTime = 1600000000.0;

struct Phase {
    std::string code;
    std::string hint;
    double offset;  // added to the exact arrival time
};

// Configured as the engine configures the program's locator.
class KestrumTest : public ::testing::Test {
protected:
    // Frame centred at longitude 10, latitude 45, as in the later test that moves the centre to
    // the 180th meridian.
    KestrumTest() : cart(10.0f, 45.0f, 0.0f)
    {
        // The standard-deviation cuts multiply the robust scale: 4.0 gives the factor used in
        // RobustScaleAndFloorWeight.
        loc.rp.startDepth = -10.0;
        loc.rp.stdDevCutP = 4.0;
        loc.rp.stdDevCutS = 4.0;
        loc.rp.locAccuracy = 0.05;
        loc.rp.minWeight = 0.1;
        loc.rp.iterMax = 50;
        // A single run per relocation unless a test raises it.
        loc.rp.iterRunMax = 1;
        loc.rp.resCutRatio = 100;
        loc.pToSVelocityRatio = 1.73f;
        loc.tt1d = layeredTT;
        loc.velmod = makeModel(layeredV, layeredTop, 4);
        loc.cart = cart;
        // The fixture keeps its own cart. Tests that change the frame must copy it into loc.cart
        // again.
        for (const Station& s : network) loc.stationMap[s.code] = Position(s.x, s.y, s.z);
        // With a relocation log, each run writes loc.debug.
        // WithoutALogHandedOverARelocationWritesNone resets it and expects no file.
        loc.relocationLog = RelocationLog::keptApartFromNothing();
    }

    // tt1d supplies the times while the model's velocity builds the derivative rows. Passing fastV
    // makes the two disagree on purpose.
    void useStraightRays(double* rowVelocity = uniformV)
    {
        loc.tt1d = straightTT;
        loc.velmod = makeModel(rowVelocity, uniformTop, 2);
    }

    // Geographic triple of a Cartesian point, as the event hands it over.
    Position geographic(float x, float y, float z) const
    {
        float lon = 0, lat = 0;
        cart.toLonLat(x, y, &lon, &lat);
        return Position(lat, lon, z);
    }

    // The Cartesian point the locator starts from for a geographic origin.
    Position cartesian(const Position& geo) const
    {
        float x = 0, y = 0;
        cart.toXYZ(geo.y, geo.x, &x, &y);
        return Position(x, y, geo.z);
    }

    // An S time is the P time multiplied by the ratio in single precision, as the locator does.
    // SPredictionTakesTheRatioProductInSinglePrecision relies on this.
    double arrival(const Position& src, double t0, const std::string& code, const std::string& hint) const
    {
        float angle = -1.0f;
        float T = loc.tt1d(src, loc.stationMap.at(code), angle);
        if (hint == "S") {
            float sTime = T * loc.pToSVelocityRatio;
            return t0 + sTime;
        }
        return t0 + T;
    }

    std::list<KMPick> picks(const Position& src, double t0, const std::vector<Phase>& phases) const
    {
        std::list<KMPick> out;
        int index = 0;
        for (const Phase& ph : phases) {
            // Stations missing from the map have no travel time and get t0 + 5 s, so the locator
            // still receives a pick for them.
            double t = loc.stationMap.count(ph.code) ? arrival(src, t0, ph.code, ph.hint) : t0 + 5.0;
            KMPick p(ph.code, t + ph.offset, ph.hint, KMPick::UNDECIDABLE, 0);
            // Indices from 100 show that the locator passes index through unchanged.
            p.index = 100 + index++;
            out.push_back(p);
        }
        return out;
    }

    std::vector<Phase> allP() const
    {
        std::vector<Phase> out;
        for (const Station& s : network) out.push_back({s.code, "P", 0.0});
        return out;
    }

    // Relocate receives the start in geographic form, like a real event.
    KMOrigin startAt(float x, float y, float z, double t0) const
    {
        KMOrigin o;
        o.originTime = t0;
        o.location = geographic(x, y, z);
        return o;
    }

    // Runs the relocation in a scratch directory and keeps its output.
    bool run(const std::list<KMPick>& in, KMOrigin& origin, bool useOrigin = true)
    {
        // File descriptor 1 is captured, so the locator's stdout pick lines land in stdoutText.
        CaptureFd out(1);
        bool ok = loc.relocate(in, origin, useOrigin);
        stdoutText = out.release();
        // loc.debug is appended to, not truncated (LogFormats keeps an "earlier" line). Tests that
        // need only their own lines use a fresh ScratchDir.
        logText = readFile("loc.debug");
        return ok;
    }

    Kestrum loc;
    Cartesian cart;
    ScratchDir scratch;
    std::string stdoutText;
    std::string logText;
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

struct PickLine {
    int i = -1;
    // -1 until parsed. Only lines where all nine fields parse are kept.
    int isP = -1;
    double mean, deviation, r, scaleP, scaleS, base, weight;
};

std::vector<PickLine> pickLines(const std::string& text)
{
    std::vector<PickLine> out;
    for (const std::string& l : lines(text)) {
        PickLine p;
        // Other stdout text fails the nine-field match and is skipped.
        if (std::sscanf(l.c_str(), "(%d)[%d]: %lf %lf %lf %lf %lf %lf %lf", &p.i, &p.isP, &p.mean, &p.deviation,
                        &p.r, &p.scaleP, &p.scaleS, &p.base, &p.weight) == 9)
            out.push_back(p);
    }
    return out;
}

// Every "B:" line with its values, and the "A:" line that follows it, if any.
struct StepLines {
    // before holds the six values of a "B:" line: time, x, y and depth steps, their mean absolute
    // size, and locAccuracy. after holds the four clamped steps of an "A:" line.
    std::vector<std::vector<double>> before, after;
};

StepLines stepLines(const std::string& text)
{
    StepLines out;
    for (const std::string& l : lines(text)) {
        double v[6];
        if (std::sscanf(l.c_str(), "B: %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6)
            out.before.push_back(std::vector<double>(v, v + 6));
        else if (std::sscanf(l.c_str(), "A: %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) == 4)
            out.after.push_back(std::vector<double>(v, v + 4));
    }
    return out;
}

// Lets the compiler check the arguments of printed against its format.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Re-printing parsed values with the locator's format and comparing with the original line
// confirms the exact layout, down to precision and trailing spaces. Output is cut at 511
// characters.
std::string printed(const char* format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// Limits a step to plus or minus limit: clamped(-7.2, 5) is -5, clamped(3, 5) is 3.
double clamped(double v, double limit)
{
    return std::fabs(v) > limit ? std::copysign(limit, v) : v;
}

}  // namespace

TEST(KestrumRecords, Defaults)
{
    KMOrigin o;
    // -9999 is the sentinel for every unset value.
    EXPECT_EQ(o.originTime, -9999.0);
    EXPECT_EQ(o.rms, -9999.0f);
    EXPECT_EQ(o.gap, -9999.0f);
    EXPECT_EQ(o.largestCond, -9999.0);
    EXPECT_EQ(o.lastCond, -9999.0);
    EXPECT_TRUE(o.location == Position());
    EXPECT_TRUE(o.error == Position());
    EXPECT_TRUE(o.pickList.empty());

    KMPick p("ABC", 12.5, "S", KMPick::NEGATIVE, 3);
    EXPECT_EQ(p.stationCode, "ABC");
    EXPECT_EQ(p.pickTime, 12.5);
    EXPECT_EQ(p.phaseHint, "S");
    EXPECT_EQ(p.polarity, KMPick::NEGATIVE);
    EXPECT_EQ(p.weight, 3);
    EXPECT_FALSE(p.isArrival);
    EXPECT_EQ(p.timeResidual, -9999.0f);
    EXPECT_EQ(p.relocatedWeight, -9999.0f);
    EXPECT_EQ(p.distance, -9999.0f);
    EXPECT_EQ(p.azimuth, -9999.0f);
    p.index = 42;
    KMPick copy(p);
    EXPECT_EQ(copy.index, 42);
    EXPECT_EQ(KMPick::POSITIVE, 0);
    EXPECT_EQ(KMPick::NEGATIVE, 1);
    EXPECT_EQ(KMPick::UNDECIDABLE, 2);

    Kestrum::KMRelocationParams rp;
    EXPECT_EQ(rp.startDepth, -10.0);
    EXPECT_EQ(rp.iterMax, 10);
    EXPECT_EQ(rp.iterRunMax, 10);
    EXPECT_EQ(rp.stdDevCutP, 10.0);
    EXPECT_EQ(rp.stdDevCutS, 10.0);
    EXPECT_EQ(rp.minWeight, 0.1);
    EXPECT_EQ(rp.sWeight, 0.5);
    EXPECT_EQ(rp.locAccuracy, 0.05);
    EXPECT_EQ(rp.residualCut, 2.0);
    EXPECT_EQ(rp.resCutRatio, 2);

    Kestrum k;
    EXPECT_EQ(k.pToSVelocityRatio, -9999.0f);
    EXPECT_EQ(k.tt1d, nullptr);
    EXPECT_TRUE(k.stationMap.empty());
    EXPECT_EQ(k.velmod.nl, 0);
    EXPECT_EQ(k.cart.lat_fac, 0.0);
    EXPECT_FALSE(k.relocationLog.has_value());
}

// Gap is the largest angle between neighbouring arrival azimuths. For 10, 100 and 200 the gaps are
// 90, 100 and 360 - 200 + 10 = 170. A duplicate 10 gives gaps 0, 90 and 270. One arrival gives
// 360. Non-arrivals are ignored, and none at all leaves -9999.
TEST(KestrumRecords, GapOfArrivals)
{
    struct Case {
        std::vector<float> arrivals;
        std::vector<float> others;
        float gap;
    };
    const Case cases[] = {
        {{10, 100, 200}, {}, 170},
        {{200, 10, 100}, {}, 170},
        {{0, 90, 180, 270}, {}, 90},
        {{45}, {}, 360},
        {{10, 10, 100}, {}, 270},
        {{10, 100, 200}, {300}, 170},
        {{}, {10, 100}, -9999.0f},
    };
    for (const Case& c : cases) {
        KMOrigin o;
        for (float a : c.arrivals) {
            KMPick p("A", 0, "P", KMPick::POSITIVE, 0);
            p.isArrival = true;
            p.azimuth = a;
            o.pickList.push_back(p);
        }
        for (float a : c.others) {
            KMPick p("B", 0, "P", KMPick::POSITIVE, 0);
            p.azimuth = a;
            o.pickList.push_back(p);
        }
        EXPECT_FLOAT_EQ(o.setGap(), c.gap);
        EXPECT_FLOAT_EQ(o.gap, c.gap);
    }
}

// find_median sorts in place, largest first: {1, 2, 3, 10} becomes {10, 3, 2, 1}, and the median
// is (3 + 2) / 2 = 2.5.
TEST(KestrumMedian, SortsDescendingAndTakesMiddle)
{
    double even[] = {1, 2, 3, 10};
    EXPECT_DOUBLE_EQ(find_median(even, 4), 2.5);
    EXPECT_EQ(even[0], 10);
    EXPECT_EQ(even[3], 1);

    // Sorted descending this is 5, 0.3, 0.1, 0, -0.2, so the median is 0.1. dev holds the absolute
    // deviations from it, whose median is 0.2.
    double odd[] = {0.1, -0.2, 0.3, 0.0, 5.0};
    EXPECT_DOUBLE_EQ(find_median(odd, 5), 0.1);
    double dev[] = {0.0, 0.3, 0.2, 0.1, 4.9};
    EXPECT_NEAR(find_median(dev, 5), 0.2, 1e-12);

    double one[] = {7};
    EXPECT_EQ(find_median(one, 1), 7);

    double a = 2, b = 1;
    // res_comp returns -1 when the first value is larger, which gives the descending order.
    EXPECT_EQ(res_comp(&a, &b), -1);
    EXPECT_EQ(res_comp(&b, &a), 1);
    EXPECT_EQ(res_comp(&a, &a), 0);
}

// The sort behind the median must leave the values exactly as qsort with
// res_comp does, signed zeros and ties included, at every size.
TEST(KestrumMedian, SortsAsQsortDoes)
{
    std::mt19937 rng(3);
    const double pool[] = {0.0, -0.0, 1.5, -1.5, 0.25, 1e-300, -2.0, 7.0};
    double none = 1.0;
    // With n 0 the result is 0 and the array is not touched.
    EXPECT_EQ(find_median(&none, 0), 0.0);
    EXPECT_EQ(none, 1.0);
    for (int n = 1; n <= 80; ++n) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<double> values(static_cast<size_t>(n));
            for (double& v : values)
                v = trial % 2 ? pool[rng() % 8] : std::uniform_real_distribution<double>(-3.0, 3.0)(rng);
            // One NaN per size in the last trial. The bytes must still match qsort's order, though
            // the median is then not checked.
            if (trial == 19 && n > 2) values[static_cast<size_t>(n) / 2] = std::nan("");
            std::vector<double> expected = values;
            std::qsort(expected.data(), expected.size(), sizeof(double), res_comp);
            double median = find_median(values.data(), n);
            // memcmp rather than ==, so -0.0 and 0.0 must land where qsort puts them.
            ASSERT_EQ(std::memcmp(values.data(), expected.data(), values.size() * sizeof(double)), 0)
                << "n " << n << ", trial " << trial;
            if (!std::isnan(median)) {
                size_t mid = static_cast<size_t>(n) / 2;
                EXPECT_EQ(median, n % 2 ? expected[mid] : (expected[mid - 1] + expected[mid]) / 2.0);
            }
        }
    }
}

// Source 8 km deep with ten P and four S picks. Four starts up to about 20 km away and 1.3 s off
// must all converge within 0.5 km and 0.05 s.
TEST_F(KestrumTest, NoiseFreePicksRelocateFromAfar)
{
    const Position truth(3.0f, -2.0f, -8.0f);
    const double t0 = baseTime + 12.25;
    std::vector<Phase> phases = allP();
    for (const char* s : {"ST02", "ST04", "ST06", "ST09"}) phases.push_back({s, "S", 0.0});

    struct Start {
        float x, y, z;
        double dt;
    };
    const Start starts[] = {
        {12.4f, 2.0f, -8.5f, -1.3}, {-8.3f, -14.9f, -12.3f, 0.3}, {-7.0f, 9.4f, -2.6f, 1.25}, {22.3f, -3.9f, -5.8f, -0.35}};
    for (const Start& s : starts) {
        KMOrigin o = startAt(s.x, s.y, s.z, t0 + s.dt);
        ASSERT_TRUE(run(picks(truth, t0, phases), o));
        Position found = cartesian(o.location);
        EXPECT_LT(found.pythag3d(truth), 0.5) << found.x << " " << found.y << " " << found.z;
        EXPECT_NEAR(o.originTime, t0, 0.05);
        EXPECT_LT(o.rms, 0.05f);
        EXPECT_GT(o.gap, 0.0f);
        EXPECT_LT(o.gap, 180.0f);
        ASSERT_EQ(o.pickList.size(), phases.size());
        for (const KMPick& p : o.pickList) {
            EXPECT_TRUE(p.isArrival);
            EXPECT_TRUE(std::isfinite(p.relocatedWeight));
            EXPECT_GT(p.relocatedWeight, 0.0f);
            EXPECT_LE(p.relocatedWeight, 1.0f);
            EXPECT_LT(std::fabs(p.timeResidual), 0.05f);
        }
        EXPECT_TRUE(std::isfinite(o.largestCond));
        // largestCond is the largest condition number over the iterations, so it is never below
        // the last one.
        EXPECT_GE(o.largestCond, o.lastCond);
    }
}

// A frame on the 180th meridian: the flat distances in degrees are those of
// any other frame, not a turn long for the stations across the meridian.
TEST_F(KestrumTest, PickDistancesAcrossTheCutAreShort)
{
    const Position truth(3.0f, -2.0f, -8.0f);
    const double t0 = baseTime + 12.25;
    std::vector<float> distances;
    for (float centre : {10.0f, 180.0f}) {
        // The signed convention at the 180th meridian puts stations on both sides at longitudes
        // near +180 and -180. Each distance must still equal the one from the frame at 10 within
        // 1e-3.
        cart = Cartesian(centre, 45.0f, 0.0f, LongitudeConvention::Signed);
        loc.cart = cart;
        KMOrigin o = startAt(2.0f, -1.0f, -9.0f, t0 - 0.4);
        ASSERT_TRUE(run(picks(truth, t0, allP()), o));
        size_t i = 0;
        for (const KMPick& p : o.pickList) {
            if (centre == 10.0f)
                distances.push_back(p.distance);
            else
                EXPECT_NEAR(p.distance, distances.at(i++), 1e-3) << p.stationCode;
        }
    }
}

TEST_F(KestrumTest, DepthStepFromANodeAboveTheDatum)
{
    // Times to stations on the datum are the same from a height h above it
    // as from a depth h below it, so from a node above the datum the first
    // depth step heads for the height that mirrors the source.
    loc.rp.iterMax = 1;
    struct Case {
        float height, depth;
    };
    // Each case sets toMirror to depth minus height: 3 above with a source 2.5 deep mirrors to a
    // height of 2.5, a depth step of -0.5. A start 1.5 above with a source 2.5 deep needs +1.0.
    const Case cases[] = {{3.0f, 2.5f}, {2.0f, 0.5f}, {4.0f, 2.0f}, {1.5f, 2.5f}};
    for (const Case& c : cases) {
        // A fresh directory so loc.debug holds only this case's single "B:" line.
        ScratchDir own;
        const Position truth(3.0f, -2.0f, -c.depth);
        const double t0 = baseTime + 7.0;
        KMOrigin o = startAt(truth.x, truth.y, c.height, t0);
        ASSERT_TRUE(run(picks(truth, t0, allP()), o));
        StepLines st = stepLines(logText);
        ASSERT_EQ(st.before.size(), 1u);
        const double toMirror = c.depth - c.height;
        // A step of the right sign, of about the right size: the times are
        // far from linear in depth so close to the stations.
        const double ratio = st.before[0][3] / toMirror;
        EXPECT_GT(ratio, 0.5) << c.height << " above, source " << c.depth << " deep";
        EXPECT_LT(ratio, 1.5) << c.height << " above, source " << c.depth << " deep";
    }
}

TEST_F(KestrumTest, GrossOutlierEndsAtTheFloorWeight)
{
    const Position truth(-4.0f, 6.0f, -12.0f);
    const double t0 = baseTime + 3.5;
    std::vector<Phase> phases = allP();
    // Small picking errors on the good picks, one pick late by 4 s.
    const double noise[] = {0.02, -0.03, 0.01, 0.0, -0.02, 0.03, -0.01, 0.02, -0.02, 0.01};
    for (size_t i = 0; i < phases.size(); ++i) phases[i].offset = noise[i];
    // ST07 is index 6, so it ends 4 s late.
    phases[6].offset = 4.0;

    KMOrigin o = startAt(8, -6, -5, t0 + 1.0);
    ASSERT_TRUE(run(picks(truth, t0, phases), o));
    EXPECT_LT(cartesian(o.location).pythag3d(truth), 1.0);
    EXPECT_NEAR(o.originTime, t0, 0.1);
    std::vector<KMPick> back(o.pickList.begin(), o.pickList.end());
    ASSERT_EQ(back.size(), 10u);
    EXPECT_EQ(back[6].stationCode, "ST07");
    EXPECT_GT(back[6].relocatedWeight, 0.0f);
    // The floor weight 1e-5, after dividing by the largest weight, is just over 1e-5.
    EXPECT_LT(back[6].relocatedWeight, 2e-5f);
    EXPECT_NEAR(back[6].timeResidual, 4.0, 0.3);
    // The last iteration's pick lines show the floor before normalisation.
    std::vector<PickLine> pl = pickLines(stdoutText);
    ASSERT_GE(pl.size(), 10u);
    // Ten pick lines per iteration, so ST07's line in the last iteration is fourth from the end.
    EXPECT_EQ(pl[pl.size() - 4].weight, 0.00001);
}

TEST_F(KestrumTest, ThreePicksDeclineFourRelocate)
{
    const Position truth(0.0f, 0.0f, -8.0f);
    std::vector<Phase> phases = {{"ST01", "P", 0}, {"ST02", "P", 0}, {"ST03", "P", 0}};
    KMOrigin o = startAt(2, 2, -10, baseTime);
    // A marked rms and a held pick show that a declined run leaves the origin exactly as given.
    o.rms = 7.0f;
    o.pickList.push_back(KMPick("OLD", 1.0, "P", KMPick::POSITIVE, 0));
    ASSERT_FALSE(run(picks(truth, baseTime, phases), o));
    EXPECT_EQ(o.originTime, baseTime);
    EXPECT_TRUE(o.location == geographic(2, 2, -10));
    EXPECT_EQ(o.rms, 7.0f);
    EXPECT_EQ(o.gap, -9999.0f);
    EXPECT_EQ(o.largestCond, -9999.0);
    EXPECT_EQ(o.pickList.size(), 1u);
    // The log file is created but nothing is written to it, and nothing goes to stdout.
    EXPECT_TRUE(fileExists("loc.debug"));
    EXPECT_EQ(logText, "");
    EXPECT_EQ(stdoutText, "");

    phases.push_back({"ST04", "P", 0});
    // Four picks are enough. The same origin, holding OLD, is reused.
    ASSERT_TRUE(run(picks(truth, baseTime, phases), o));
    ASSERT_EQ(o.pickList.size(), 5u);
    // Picks already held stay ahead; the new ones follow in input order.
    std::vector<KMPick> back(o.pickList.begin(), o.pickList.end());
    EXPECT_EQ(back[0].stationCode, "OLD");
    EXPECT_FALSE(back[0].isArrival);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(back[i].stationCode, phases[i - 1].code);
        EXPECT_EQ(back[i].index, 100 + i - 1);
        EXPECT_TRUE(back[i].isArrival);
    }
}

// Every travel time is NaN.
float nanTT(const Position&, const Position&, float& angle)
{
    angle = 45.0f;
    return std::nanf("");
}

// A zero velocity for the rows.
double zeroV[] = {0.0, 0.0};

// The decomposition would never converge on these systems; the relocation
// fails as with too few picks and leaves the origin as it was.
TEST_F(KestrumTest, SystemThatIsNotFiniteFails)
{
    const float inf = std::numeric_limits<float>::infinity();
    typedef std::function<void(Kestrum&, std::list<KMPick>&, KMOrigin&)> Spoil;
    struct Case {
        const char* what;
        Spoil spoil;
    } cases[] = {
        {"pick time inf", [](Kestrum&, std::list<KMPick>& p, KMOrigin&) { p.front().pickTime = HUGE_VAL; }},
        {"pick time nan", [](Kestrum&, std::list<KMPick>& p, KMOrigin&) { p.back().pickTime = std::nan(""); }},
        {"every pick time inf",
         [](Kestrum&, std::list<KMPick>& p, KMOrigin&) {
             for (KMPick& k : p) k.pickTime = HUGE_VAL;
         }},
        {"ratio nan with an S pick",
         [](Kestrum& k, std::list<KMPick>& p, KMOrigin&) {
             k.pToSVelocityRatio = std::nanf("");
             p.front().phaseHint = "S";
         }},
        {"ratio inf with an S pick",
         [inf](Kestrum& k, std::list<KMPick>& p, KMOrigin&) {
             k.pToSVelocityRatio = inf;
             p.front().phaseHint = "S";
         }},
        {"zero velocity", [](Kestrum& k, std::list<KMPick>&, KMOrigin&) { k.velmod = makeModel(zeroV, uniformTop, 2); }},
        {"travel time nan", [](Kestrum& k, std::list<KMPick>&, KMOrigin&) { k.tt1d = nanTT; }},
        {"origin time nan", [](Kestrum&, std::list<KMPick>&, KMOrigin& o) { o.originTime = std::nan(""); }},
    };
    const Position truth(0.0f, 0.0f, -8.0f);
    for (const Case& c : cases) {
        // Each case spoils a copy of the locator and restores it afterwards.
        Kestrum saved = loc;
        std::list<KMPick> in = picks(truth, baseTime, allP());
        KMOrigin o = startAt(2, 2, -10, baseTime);
        c.spoil(loc, in, o);
        // Origin time is compared only by NaN-ness, because a NaN never equals itself.
        const KMOrigin before = o;
        EXPECT_FALSE(run(in, o)) << c.what;
        // The origin starts with no picks, and a failed run adds none.
        EXPECT_TRUE(o.pickList.empty()) << c.what;
        EXPECT_EQ(o.rms, before.rms) << c.what;
        EXPECT_EQ(o.gap, before.gap) << c.what;
        EXPECT_EQ(o.largestCond, before.largestCond) << c.what;
        EXPECT_TRUE(o.location == before.location) << c.what;
        EXPECT_EQ(std::isnan(o.originTime), std::isnan(before.originTime)) << c.what;
        loc = saved;
    }
}

TEST_F(KestrumTest, OnlyExactlySIsAnSPick)
{
    const Position truth(0.0f, 0.0f, -8.0f);
    // Lowercase s, Sg, "S " with a space and an empty hint are all treated as P.
    std::vector<Phase> phases = {{"ST01", "s", 0}, {"ST02", "Sg", 0}, {"ST03", "S ", 0},
                                 {"ST04", "", 0},  {"ST05", "S", 0},  {"ST06", "P", 0}};
    KMOrigin o = startAt(0, 0, -8, baseTime);
    loc.rp.iterMax = 1;
    ASSERT_TRUE(run(picks(truth, baseTime, phases), o));
    std::vector<PickLine> pl = pickLines(stdoutText);
    ASSERT_EQ(pl.size(), 6u);
    const int expectP[] = {1, 1, 1, 1, 0, 1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(pl[i].i, i);
        EXPECT_EQ(pl[i].isP, expectP[i]) << phases[i].hint;
    }
}

TEST_F(KestrumTest, SPredictionTakesTheRatioProductInSinglePrecision)
{
    // S picks placed at the double-precision product: the locator's float
    // product leaves residuals of float rounding size, P picks none.
    useStraightRays();
    // One iteration at the true start, so the residuals are those of the exact source.
    loc.rp.iterMax = 1;
    const Position start = cartesian(geographic(3, -4, -9));
    const double t0 = 1000.0;
    std::list<KMPick> in;
    for (const Station& s : network) {
        in.push_back(KMPick(s.code, arrival(start, t0, s.code, "P"), "P", KMPick::UNDECIDABLE, 0));
        float angle = -1.0f;
        const float T = loc.tt1d(start, loc.stationMap.at(s.code), angle);
        // The S time is formed in double precision here, unlike arrival(), which rounds the
        // product to float first.
        in.push_back(KMPick(s.code, t0 + static_cast<double>(T) * static_cast<double>(loc.pToSVelocityRatio), "S",
                            KMPick::UNDECIDABLE, 0));
    }
    KMOrigin o = startAt(3, -4, -9, t0);
    ASSERT_TRUE(run(in, o));
    ASSERT_EQ(o.pickList.size(), in.size());
    int nonZero = 0;
    auto back = o.pickList.begin();
    for (const KMPick& p : in) {
        // arrival() reproduces the locator's float product, so the residual must match it exactly.
        const float expected = static_cast<float>(p.pickTime - arrival(start, t0, p.stationCode, p.phaseHint));
        EXPECT_EQ(back->timeResidual, expected) << p.stationCode << " " << p.phaseHint;
        if (p.phaseHint == "S" && back->timeResidual != 0.0f) ++nonZero;
        ++back;
    }
    // At least one S pick shows the float rounding, so the comparison is not trivially zero.
    EXPECT_GT(nonZero, 0);
}

TEST_F(KestrumTest, RobustScaleAndFloorWeight)
{
    // Residuals 0.1, -0.2, 0.3, 0.0 and 5.0 s at the starting point.
    useStraightRays();
    loc.rp.iterMax = 1;
    const Position start = cartesian(geographic(5, 5, -10));
    const double t0 = 1000.0;
    std::vector<Phase> phases = {
        {"ST01", "P", 0.1}, {"ST02", "P", -0.2}, {"ST03", "P", 0.3}, {"ST04", "P", 0.0}, {"ST05", "P", 5.0}};
    KMOrigin o = startAt(5, 5, -10, t0);
    ASSERT_TRUE(run(picks(start, t0, phases), o));
    std::vector<PickLine> pl = pickLines(stdoutText);
    ASSERT_EQ(pl.size(), 5u);
    // Residuals sorted are 5, 0.3, 0.1, 0, -0.2, median 0.1. Their absolute deviations have median
    // 0.2, and 0.2 / 0.67449 times the cut 4.0 gives 1.1861.
    const double scale = 0.2 / 0.67449 * 4.0;
    for (const PickLine& p : pl) {
        EXPECT_NEAR(p.scaleP, 1.1861, 1e-4);
        EXPECT_NEAR(p.scaleP, scale, 1e-5);
        EXPECT_EQ(p.scaleS, 0.0);
        // Mean residual (0.1 - 0.2 + 0.3 + 0 + 5) / 5 = 1.04.
        EXPECT_NEAR(p.mean, 1.04, 1e-5);
    }
    // Base is 1 - (r / scale)^3: 1 - (5 / 1.1861)^3 = 1 - 74.9 = -73.9. A negative base gives the
    // floor weight 1e-5.
    EXPECT_NEAR(pl[4].base, -73.9, 0.1);
    EXPECT_EQ(pl[4].weight, 0.00001);
    // r 0 gives base 1 and weight 1.
    EXPECT_NEAR(pl[3].base, 1.0, 1e-6);
    EXPECT_NEAR(pl[3].weight, 1.0, 1e-6);
    // The weight is the base cubed, with r itself, not r minus the median.
    EXPECT_NEAR(pl[0].weight, std::pow(1.0 - std::pow(0.1 / scale, 3), 3), 1e-5);
    // |r - class mean| / sqrt(count - 1)
    EXPECT_NEAR(pl[1].deviation, 1.24 / 2.0, 1e-5);

    std::vector<std::string> log = lines(logText);
    ASSERT_GE(log.size(), 5u);
    char code[8];
    int usedFlag;
    double r, base, weight;
    // The fifth log line belongs to ST05: code, used flag, residual, base and weight.
    ASSERT_EQ(std::sscanf(log[4].c_str(), "%7s %d %lf %lf %lf", code, &usedFlag, &r, &base, &weight), 5);
    EXPECT_STREQ(code, "ST05");
    EXPECT_EQ(usedFlag, 1);
    EXPECT_NEAR(r, 5.0, 1e-6);
    EXPECT_NEAR(base, -73.9146, 1e-3);
    EXPECT_EQ(weight, 0.00001);
    std::vector<KMPick> back(o.pickList.begin(), o.pickList.end());
    // Weights are divided by the largest, here 1.0, so the floor survives unchanged.
    EXPECT_NEAR(back[4].relocatedWeight, 0.00001, 1e-9);
    EXPECT_NEAR(back[4].timeResidual, 5.0, 1e-5);
}

TEST_F(KestrumTest, SmallClassKeepsItsBaseWeights)
{
    useStraightRays();
    loc.rp.iterMax = 1;
    const Position start = cartesian(geographic(0, 0, -10));
    std::vector<Phase> phases = {{"ST01", "P", 0.1}, {"ST02", "P", -0.2}, {"ST03", "P", 0.3},
                                 {"ST04", "P", 0.05}, {"ST05", "S", 0.4},  {"ST06", "S", -0.3},
                                 {"ST07", "S", 0.9}};
    KMOrigin o = startAt(0, 0, -10, 1000.0);
    ASSERT_TRUE(run(picks(start, 1000.0, phases), o));
    std::vector<PickLine> pl = pickLines(stdoutText);
    ASSERT_EQ(pl.size(), 7u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pl[i].isP, 1);
        EXPECT_LT(pl[i].weight, 1.0);
    }
    for (int i = 4; i < 7; ++i) {
        EXPECT_EQ(pl[i].isP, 0);
        EXPECT_EQ(pl[i].weight, 0.5);
        EXPECT_LT(pl[i].base, 1.0);
    }
    EXPECT_GT(pl[4].scaleS, 0.0);
    // Normalised by the largest weight, which is below 1 here.
    double largest = -1.0;
    // Every P weight is below 1 and S stays at 0.5, so normalising raises all weights.
    for (const PickLine& p : pl) largest = std::max(largest, p.weight);
    ASSERT_LT(largest, 1.0);
    auto back = o.pickList.begin();
    for (const PickLine& p : pl) {
        EXPECT_NEAR(back->relocatedWeight, p.weight / largest, 1e-5);
        ++back;
    }
}

TEST_F(KestrumTest, ZeroScaleKeepsBaseWeights)
{
    // Exact arrivals at the starting point: every residual equals its
    // class median, so neither class has a scale.
    useStraightRays();
    const Position start = cartesian(geographic(4, -3, -9));
    std::vector<Phase> phases = allP();
    for (const char* s : {"ST01", "ST03", "ST05", "ST07", "ST09"}) phases.push_back({s, "S", 0.0});
    KMOrigin o = startAt(4, -3, -9, 500.0);
    ASSERT_TRUE(run(picks(start, 500.0, phases), o));
    std::vector<PickLine> pl = pickLines(stdoutText);
    ASSERT_EQ(pl.size(), phases.size());
    for (const PickLine& p : pl) {
        EXPECT_EQ(p.r, 0.0);
        EXPECT_EQ(p.scaleP, 0.0);
        EXPECT_EQ(p.scaleS, 0.0);
        EXPECT_EQ(p.base, 1.0);
        EXPECT_EQ(p.weight, p.isP ? 1.0 : 0.5);
    }
    // Nothing moves: rms 0 and the origin time is unchanged.
    EXPECT_EQ(o.rms, 0.0f);
    EXPECT_EQ(o.originTime, 500.0);
    for (const KMPick& p : o.pickList) {
        EXPECT_EQ(p.relocatedWeight, p.phaseHint == "S" ? 0.5f : 1.0f);
        EXPECT_EQ(p.timeResidual, 0.0f);
    }
}

TEST_F(KestrumTest, StepThatKeepsTheFitStaysApplied)
{
    // Exact arrivals and no convergence test: every step is zero and leaves
    // the weighted fit equal, so each one counts as kept.
    useStraightRays();
    // locAccuracy 0 never signals convergence, so all three iterations run.
    loc.rp.locAccuracy = 0.0;
    loc.rp.iterMax = 3;
    const Position start = cartesian(geographic(4, -3, -9));
    KMOrigin o = startAt(4, -3, -9, 500.0);
    ASSERT_TRUE(run(picks(start, 500.0, allP()), o));
    EXPECT_EQ(stepLines(logText).after.size(), 3u);
    // The final line's last two fields: run 1 and three kept steps.
    EXPECT_NE(logText.find(" 001 003\n"), std::string::npos) << logText;
    EXPECT_EQ(o.originTime, 500.0);
}

// A start 55 km east and 15 s late: x steps by -30 to 25 and time by -5 to +10.
TEST_F(KestrumTest, StepsAreClamped)
{
    useStraightRays();
    loc.rp.iterMax = 1;
    const Position truth(0.0f, 0.0f, -10.0f);
    KMOrigin o = startAt(55, 0, -10, baseTime + 15.0);
    ASSERT_TRUE(run(picks(truth, baseTime, allP()), o));
    StepLines st = stepLines(logText);
    ASSERT_EQ(st.before.size(), 1u);
    ASSERT_EQ(st.after.size(), 1u);
    EXPECT_LT(st.before[0][0], -5.0);
    EXPECT_LT(st.before[0][1], -30.0);
    EXPECT_EQ(st.after[0][0], -5.0);
    EXPECT_EQ(st.after[0][1], -30.0);
    // Index 0, the time step, is clamped at 5 s. The three spatial steps are clamped at 30 km.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(st.after[0][k], clamped(st.before[0][k], k == 0 ? 5.0 : 30.0));
    Position found = cartesian(o.location);
    EXPECT_NEAR(found.x, 25.0, 1e-3);
    EXPECT_NEAR(o.originTime, baseTime + 10.0, 1e-6);
}

TEST_F(KestrumTest, DepthStepIsClampedDampedAndKeptBelowTheDatum)
{
    // Starting under the epicentre at the right time; rows built with three
    // times the true velocity make the depth step overshoot.
    loc.rp.iterMax = 1;
    struct Case {
        float trueZ, startZ;
        double* rowVelocity;
        double expectZ;  // NAN: start + 0.75 dz as logged
    };
    // First case: a step above 40 is clamped to 30 and damped, so -36 + 0.75 * 30 = -13.5. Second:
    // an unclamped step, damped by 0.75. Third: fastV rows push -8 + 0.75 dz above the datum, and
    // the depth is held at 0.
    const Case cases[] = {
        {-2.0f, -36.0f, uniformV, -13.5},
        {-8.0f, -14.0f, uniformV, NAN},
        {-1.0f, -8.0f, fastV, 0.0},
    };
    for (const Case& c : cases) {
        ScratchDir own;
        useStraightRays(c.rowVelocity);
        KMOrigin o = startAt(0, 0, c.startZ, baseTime);
        ASSERT_TRUE(run(picks(Position(0, 0, c.trueZ), baseTime, allP()), o));
        StepLines st = stepLines(logText);
        ASSERT_EQ(st.after.size(), 1u);
        const double dz = st.after[0][3];
        EXPECT_EQ(dz, clamped(st.before[0][3], 30.0));
        // The step counts as kept in each case.
        EXPECT_NE(logText.find(" 001 001\n"), std::string::npos) << "step kept";
        if (std::isnan(c.expectZ)) {
            EXPECT_LT(std::fabs(dz), 30.0);
            EXPECT_NEAR(o.location.z, c.startZ + 0.75 * dz, 1e-5);
        } else if (c.expectZ == 0.0) {
            EXPECT_GT(c.startZ + 0.75 * dz, 0.0);
            EXPECT_NEAR(o.location.z, 0.0f, 1e-6);
        } else {
            EXPECT_GT(st.before[0][3], 40.0);
            EXPECT_EQ(dz, 30.0);
            EXPECT_FLOAT_EQ(o.location.z, static_cast<float>(c.expectZ));
        }
    }
}

TEST_F(KestrumTest, IllConditionedSystemLeavesTheDepth)
{
    // Every station on the x axis: the y column vanishes, one singular value
    // is 0 and the condition number is infinite.
    useStraightRays();
    // Only the six stations on the x axis remain.
    loc.stationMap.clear();
    const float xs[] = {-40, -22, -9, 7, 18, 33};
    std::vector<Phase> phases;
    for (int i = 0; i < 6; ++i) {
        std::string code = "L" + std::to_string(i);
        loc.stationMap[code] = Position(xs[i], 0.0f, 0.0f);
        phases.push_back({code, "P", 0.0});
    }
    Position start = cartesian(geographic(6, 0, -20));
    KMOrigin o;
    o.originTime = baseTime;
    o.location = geographic(6, 0, -20);
    // The source shares the start's y, which stations on one line cannot resolve.
    ASSERT_TRUE(run(picks(Position(-3.0f, start.y, -5.0f), baseTime - 0.5, phases), o));
    // With the condition number above 200 the depth is left out, so it stays exactly -20.
    EXPECT_EQ(o.location.z, -20.0f);
    EXPECT_GT(o.lastCond, 200.0);
    EXPECT_GT(o.largestCond, 200.0);
    StepLines st = stepLines(logText);
    ASSERT_FALSE(st.before.empty());
    for (const std::vector<double>& b : st.before) {
        EXPECT_EQ(b[2], 0.0);
        // The convergence measure averages only the time, x and y steps, and the y step is 0.
        EXPECT_NEAR(b[4], (std::fabs(b[0]) + std::fabs(b[1]) + std::fabs(b[2])) / 3.0, 2e-6);
    }
}

TEST_F(KestrumTest, IterationLimitReportsRmsAtTheEndAndResidualsBeforeTheLastStep)
{
    useStraightRays();
    loc.rp.iterMax = 1;
    const Position truth(2.0f, 1.0f, -9.0f);
    const double t0 = 1000.0;
    KMOrigin o = startAt(9, -5, -14, t0 + 0.7);
    std::list<KMPick> in = picks(truth, t0, allP());
    ASSERT_TRUE(run(in, o));
    EXPECT_NE(logText.find(" 001 001\n"), std::string::npos);

    const Position start = cartesian(geographic(9, -5, -14));
    const Position end = cartesian(o.location);
    double sum = 0;
    auto p = o.pickList.begin();
    for (const KMPick& pick : in) {
        double before = pick.pickTime - arrival(start, t0 + 0.7, pick.stationCode, "P");
        // Reported residuals are those before the last step, at the start.
        EXPECT_NEAR(p->timeResidual, before, 1e-5);
        double after = pick.pickTime - arrival(end, o.originTime, pick.stationCode, "P");
        sum += after * after;
        ++p;
    }
    // rms is computed after the step, at the end point.
    EXPECT_NEAR(o.rms, std::sqrt(sum / in.size()), 1e-4);
    EXPECT_GT(std::fabs(o.pickList.front().timeResidual), 0.1f);
}

TEST_F(KestrumTest, StepThatWorsensTheFitIsTakenBack)
{
    // Far too deep a start: the clamped step worsens the fit and the run
    // ends at the starting point.
    useStraightRays();
    const double t0 = 1000.0;
    KMOrigin o = startAt(0, 0, -45.0f, t0);
    std::list<KMPick> in = picks(Position(0, 0, -2.0f), t0, allP());
    ASSERT_TRUE(run(in, o));
    std::vector<std::string> log = lines(logText);
    // Ten pick lines, "B:", "A:", an empty line, "Old:" and the final line: 15.
    ASSERT_EQ(log.size(), 10u + 5u);
    double oldRms, newRms, oldWeighted, newWeighted;
    ASSERT_EQ(std::sscanf(log[13].c_str(), "Old: %lf New: %lf || Weighted: Old: %lf  New: %lf", &oldRms, &newRms,
                          &oldWeighted, &newWeighted),
              4);
    // The weighted misfit rose, so the step is undone and the final line shows no kept step.
    EXPECT_GT(newWeighted, oldWeighted);
    EXPECT_EQ(log[14].substr(log[14].size() - 8), " 001 000");

    const Position start = cartesian(geographic(0, 0, -45.0f));
    const Position end = cartesian(o.location);
    EXPECT_NEAR(end.x, start.x, 1e-5);
    EXPECT_NEAR(end.y, start.y, 1e-5);
    EXPECT_EQ(o.location.z, -45.0f);
    EXPECT_NEAR(o.originTime, t0, 1e-9);
    double sum = 0;
    auto p = o.pickList.begin();
    for (const KMPick& pick : in) {
        double r = pick.pickTime - arrival(start, t0, pick.stationCode, "P");
        EXPECT_NEAR(p->timeResidual, r, 1e-5);
        sum += r * r;
        ++p;
    }
    EXPECT_NEAR(o.rms, std::sqrt(sum / in.size()), 1e-5);
    // The reported rms is the old one, at the start.
    EXPECT_NEAR(o.rms, oldRms, 1e-6);
}

TEST_F(KestrumTest, DistanceInDegreesAzimuthAndStationAtTheEpicentre)
{
    useStraightRays();
    Position ne = Position(0, 0, 0);
    // NE1 is one degree east and one north of the frame centre, which is about sqrt(2) flat
    // degrees away. Its azimuth is measured from north.
    cart.toXYZ(11.0f, 46.0f, &ne.x, &ne.y);
    loc.stationMap["NE1"] = ne;
    loc.stationMap["MID"] = Position(0.0f, 0.0f, 0.0f);
    std::vector<Phase> phases = allP();
    phases.push_back({"NE1", "P", 0.0});
    phases.push_back({"MID", "P", 0.0});
    // Exact arrivals from the frame's origin: the first step converges.
    KMOrigin o;
    o.originTime = 2000.0;
    // Latitude 45, longitude 10: the frame centre.
    o.location = Position(45.0f, 10.0f, -7.0f);
    ASSERT_TRUE(run(picks(Position(0, 0, -7.0f), 2000.0, phases), o));
    EXPECT_FLOAT_EQ(o.location.x, 45.0f);
    EXPECT_FLOAT_EQ(o.location.y, 10.0f);
    const KMPick& mid = o.pickList.back();
    const KMPick& ne1 = *std::prev(o.pickList.end(), 2);
    EXPECT_NEAR(ne1.distance, std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(ne1.azimuth, std::atan2(ne.x, ne.y) * 180.0 / pi, 1e-3);
    // A station at the epicentre gives distance 0 with a finite azimuth.
    EXPECT_EQ(mid.distance, 0.0f);
    EXPECT_TRUE(std::isfinite(mid.azimuth));
    for (const KMPick& p : o.pickList) EXPECT_TRUE(std::isfinite(p.relocatedWeight));
}

TEST_F(KestrumTest, StationStraightBelowTheSourceHasNoHorizontalTerms)
{
    // A source above the datum sees the station at its epicentre straight
    // down: the ray length is 0 / sin 0, and the row must stay finite.
    useStraightRays();
    loc.stationMap["MID"] = Position(0.0f, 0.0f, 0.0f);
    std::vector<Phase> phases = allP();
    phases.push_back({"MID", "P", 0.0});
    KMOrigin o;
    o.originTime = 2000.0;
    // A source 1 km above the datum.
    o.location = Position(45.0f, 10.0f, 1.0f);
    ASSERT_TRUE(run(picks(Position(0, 0, 1.0f), 2000.0, phases), o));
    EXPECT_FLOAT_EQ(o.location.x, 45.0f);
    EXPECT_FLOAT_EQ(o.location.y, 10.0f);
    EXPECT_EQ(o.location.z, 1.0f);
    EXPECT_EQ(o.originTime, 2000.0);
    // The exact start gives rms 0 and no movement.
    EXPECT_EQ(o.rms, 0.0f);
    for (const KMPick& p : o.pickList) EXPECT_TRUE(std::isfinite(p.relocatedWeight));
    for (const std::vector<double>& b : stepLines(logText).before)
        for (double v : b) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(KestrumTest, StartAtTheEarliestPickWhenNotGivenAnOrigin)
{
    useStraightRays();
    loc.rp.iterMax = 1;
    const Position truth(0.0f, 0.0f, -10.0f);
    std::list<KMPick> in;
    const char* codes[] = {"ST09", "ST10", "ST01", "ST02", "ST03"};
    // ST09 and ST10 tie for earliest. The start is taken under ST09, the first in the list, at
    // startDepth -10 and time 1003.
    const double times[] = {1003.0, 1003.0, 1004.0, 1005.0, 1003.5};
    for (int i = 0; i < 5; ++i) in.push_back(KMPick(codes[i], times[i], "P", KMPick::UNDECIDABLE, 0));
    KMOrigin o;
    ASSERT_TRUE(run(in, o, false));
    std::vector<PickLine> pl = pickLines(stdoutText);
    ASSERT_EQ(pl.size(), 5u);
    const Position st09 = loc.stationMap["ST09"];
    const Position start(st09.x, st09.y, -10.0f);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(pl[i].r, times[i] - arrival(start, 1003.0, codes[i], "P"), 1e-6) << codes[i];
}

TEST_F(KestrumTest, UnknownStationIsNotUsedAndNotAdded)
{
    useStraightRays();
    const Position truth(0.0f, 0.0f, -6.0f);
    std::vector<Phase> phases = allP();
    phases.insert(phases.begin() + 2, Phase{"NOPE", "P", 0.0});
    KMOrigin o = startAt(2, -3, -8, baseTime + 0.2);
    ASSERT_TRUE(run(picks(truth, baseTime, phases), o));
    // The locator looked NOPE up without adding it to the map.
    EXPECT_EQ(loc.stationMap.size(), 10u);
    EXPECT_EQ(loc.stationMap.count("NOPE"), 0u);
    ASSERT_EQ(o.pickList.size(), 11u);
    const KMPick& unknown = *std::next(o.pickList.begin(), 2);
    EXPECT_EQ(unknown.stationCode, "NOPE");
    EXPECT_FALSE(unknown.isArrival);
    // NOPE is passed back in place, untouched, with -9999 values.
    EXPECT_EQ(unknown.timeResidual, -9999.0f);
    EXPECT_EQ(unknown.relocatedWeight, -9999.0f);
    // Only the ten known stations print pick lines, ten per iteration.
    EXPECT_EQ(pickLines(stdoutText).size() % 10, 0u);
    EXPECT_LT(cartesian(o.location).pythag3d(truth), 0.5);

    // Three known stations and one unknown are too few.
    std::vector<Phase> few = {{"ST01", "P", 0}, {"NOPE", "P", 0}, {"ST02", "P", 0}, {"ST03", "P", 0}};
    KMOrigin o2 = startAt(6, 6, -12, baseTime);
    EXPECT_FALSE(run(picks(truth, baseTime, few), o2));
    EXPECT_TRUE(o2.pickList.empty());
}

// A locator that no run has handed a log, nor been given one on its own,
// writes none: it relocates as with a log, and loc.debug is neither made
// nor touched.
TEST_F(KestrumTest, WithoutALogHandedOverARelocationWritesNone)
{
    useStraightRays();
    const Position truth(0.0f, 0.0f, -6.0f);
    KMOrigin logged = startAt(2, -3, -8, baseTime + 0.2);
    ASSERT_TRUE(run(picks(truth, baseTime, allP()), logged));
    const std::string loggedOut = stdoutText;
    ASSERT_FALSE(logText.empty());

    ScratchDir again;
    // Without a log, output and result are identical to the logged run.
    loc.relocationLog.reset();
    KMOrigin o = startAt(2, -3, -8, baseTime + 0.2);
    CaptureFd out(1);
    ASSERT_TRUE(loc.relocate(picks(truth, baseTime, allP()), o, true));
    EXPECT_EQ(out.release(), loggedOut);
    EXPECT_TRUE(o.location == logged.location);
    EXPECT_EQ(o.originTime, logged.originTime);
    EXPECT_FALSE(fileExists("loc.debug"));
}

// Start-up has made sure the log opens, so one that cannot be opened later
// ends the run like a failed write, before anything of the relocation.
TEST_F(KestrumTest, LogThatCannotBeOpenedEndsTheRun)
{
    // A directory named loc.debug makes the open fail, with the system's reason in the message.
    ASSERT_EQ(mkdir("loc.debug", 0755), 0);
    useStraightRays();
    const Position truth(0.0f, 0.0f, -6.0f);
    KMOrigin o = startAt(2, -3, -8, baseTime + 0.2);
    CaptureFd out(1);
    try {
        loc.relocate(picks(truth, baseTime, allP()), o, true);
        ADD_FAILURE() << "relocated without its log";
    } catch (const WriteFailure& failure) {
        EXPECT_STREQ(failure.what(), "querl: cannot open relocation log 'loc.debug': Is a directory");
    }
    // Nothing of the relocation reaches stdout.
    EXPECT_EQ(out.release(), "");
}

TEST_F(KestrumTest, IterationCountsBelowOneCountAsOne)
{
    useStraightRays();
    const Position truth(0.0f, 0.0f, -6.0f);
    loc.rp.iterMax = 1;
    loc.rp.iterRunMax = 1;
    KMOrigin one = startAt(2, -3, -8, baseTime + 0.2);
    ASSERT_TRUE(run(picks(truth, baseTime, allP()), one));
    const std::string oneLog = logText;

    struct Case {
        int iterMax, iterRunMax;
    };
    // Zero or negative counts produce exactly the 1/1 log and result.
    for (Case c : {Case{0, 1}, Case{1, 0}, Case{-3, -2}}) {
        ScratchDir again;
        loc.rp.iterMax = c.iterMax;
        loc.rp.iterRunMax = c.iterRunMax;
        KMOrigin o = startAt(2, -3, -8, baseTime + 0.2);
        ASSERT_TRUE(run(picks(truth, baseTime, allP()), o));
        EXPECT_EQ(logText, oneLog);
        EXPECT_TRUE(o.location == one.location);
        EXPECT_EQ(o.originTime, one.originTime);
    }
    EXPECT_NE(oneLog.find(" 001 001\n"), std::string::npos);

    // Every run starts from where the previous one ended.
    ScratchDir runs;
    loc.rp.iterMax = 1;
    loc.rp.iterRunMax = 3;
    KMOrigin three = startAt(2, -3, -8, baseTime + 0.2);
    ASSERT_TRUE(run(picks(truth, baseTime, allP()), three));
    EXPECT_EQ(stepLines(logText).before.size(), 3u);
    const std::string last = lines(logText).back();
    // The third run's number appears in the final line.
    EXPECT_EQ(last.substr(last.size() - 8, 7), " 003 00") << logText;
    // Three chained runs end nearer the truth than one.
    EXPECT_LT(cartesian(three.location).pythag3d(truth), cartesian(one.location).pythag3d(truth));
}

TEST_F(KestrumTest, LogFormats)
{
    // A station code longer than five characters is written whole.
    useStraightRays();
    // ST05 is renamed LONGCODE7 at the same position.
    loc.stationMap["LONGCODE7"] = loc.stationMap["ST05"];
    loc.stationMap.erase("ST05");
    std::vector<Phase> phases = allP();
    phases[4].code = "LONGCODE7";
    phases.push_back({"ST03", "S", 0.0});
    const Position truth(0.0f, 0.0f, -6.0f);
    KMOrigin o = startAt(1, 1, -7, baseTime + 12.35);
    // An existing line stays first, because the log is appended to.
    writeFile("loc.debug", "earlier\n");
    ASSERT_TRUE(run(picks(truth, baseTime + 12.25, phases), o));

    std::string kinds;
    std::vector<std::string> codes;
    std::vector<std::vector<double>> logged;
    std::vector<std::string> log = lines(logText);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "earlier");
    for (size_t i = 1; i + 1 < log.size(); ++i) {
        const std::string& l = log[i];
        char code[64];
        int used;
        double v[6];
        if (l.empty()) {
            kinds += '_';
        } else if (std::sscanf(l.c_str(), "B: %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6 &&
                   l == printed("B: %lf %lf %lf %lf %lf %lf", v[0], v[1], v[2], v[3], v[4], v[5])) {
            EXPECT_EQ(v[5], 0.05);
            kinds += 'B';
        } else if (std::sscanf(l.c_str(), "A: %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) == 4 &&
                   l == printed("A: %lf %lf %lf %lf ", v[0], v[1], v[2], v[3])) {
            kinds += 'A';
        } else if (std::sscanf(l.c_str(), "Old: %lf New: %lf || Weighted: Old: %lf  New: %lf", &v[0], &v[1], &v[2],
                               &v[3]) == 4 &&
                   l == printed("Old: %lf New: %lf || Weighted: Old: %lf  New: %lf", v[0], v[1], v[2], v[3])) {
            kinds += 'O';
        } else if (std::sscanf(l.c_str(), "%63s %d %lf %lf %lf", code, &used, &v[0], &v[1], &v[2]) == 5 &&
                   l == printed("%s %1d %lf %lf %lf ", code, used, v[0], v[1], v[2])) {
            EXPECT_EQ(used, 1);
            codes.push_back(code);
            logged.push_back({v[0], v[1], v[2]});
            kinds += 'p';
        } else {
            ADD_FAILURE() << "unexpected log line: '" << l << "'";
        }
    }
    // One kept step, then the converged iteration's pick lines and "B:".
    const std::string iteration = std::string(11, 'p');
    // 11 pick lines, "B", "A", an empty line and "Old", then the converged iteration's 11 pick
    // lines and "B". The final line is checked separately.
    EXPECT_EQ(kinds, iteration + "BA_O" + iteration + "B");
    ASSERT_EQ(codes.size(), 22u);
    for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], phases[i % 11].code);

    char final[128];
    std::snprintf(final, sizeof final, "%lf %8.4f %8.4f %6.3f %03d %03d", o.originTime, o.location.x, o.location.y,
                  o.location.z, 1, 1);
    EXPECT_EQ(log.back(), final);

    std::vector<std::string> outLines = lines(stdoutText);
    ASSERT_EQ(outLines.size(), 2 * 11u);
    for (size_t i = 0; i < outLines.size(); ++i) {
        const std::vector<PickLine> parsed = pickLines(outLines[i]);
        ASSERT_EQ(parsed.size(), 1u) << outLines[i];
        const PickLine& p = parsed[0];
        EXPECT_EQ(p.i, static_cast<int>(i % 11));
        // Only the appended pick, index 10, is S.
        EXPECT_EQ(p.isP, i % 11 == 10 ? 0 : 1);
        // The log repeats the residual, base value and weight.
        EXPECT_EQ(logged[i], (std::vector<double>{p.r, p.base, p.weight}));
        EXPECT_EQ(outLines[i], printed("(%02d)[%1d]: %lf %lf %lf %lf %lf %lf %lf", p.i, p.isP, p.mean, p.deviation, p.r,
                                       p.scaleP, p.scaleS, p.base, p.weight));
    }
    // The single S pick has no deviation to show.
    EXPECT_EQ(pickLines(stdoutText)[10].deviation, 0.0);

    // The misfits of the "Old:" line: unweighted over the count, weighted
    // with the first iteration's normalised weights and their sum, before
    // the step (first iteration's residuals) and after it (the second's).
    const std::vector<PickLine> pl = pickLines(stdoutText);
    double largest = -1.0;
    for (size_t i = 0; i < 11; ++i) largest = std::max(largest, pl[i].weight);
    double sumW = 0, before2 = 0, after2 = 0, wBefore2 = 0, wAfter2 = 0;
    for (size_t i = 0; i < 11; ++i) {
        // Weights are normalised by the first iteration's largest weight.
        const double w = pl[i].weight / largest;
        sumW += w;
        before2 += pl[i].r * pl[i].r;
        after2 += pl[i + 11].r * pl[i + 11].r;
        wBefore2 += (w * pl[i].r) * (w * pl[i].r);
        wAfter2 += (w * pl[i + 11].r) * (w * pl[i + 11].r);
    }
    double misfit[4];
    // "earlier", 11 pick lines, "B", "A" and an empty line put "Old:" at index 15.
    const std::string& oldLine = log[1 + 11 + 3];
    ASSERT_EQ(std::sscanf(oldLine.c_str(), "Old: %lf New: %lf || Weighted: Old: %lf  New: %lf", &misfit[0],
                          &misfit[1], &misfit[2], &misfit[3]),
              4)
        << oldLine;
    EXPECT_NEAR(misfit[0], std::sqrt(before2 / 11), 5e-6);
    EXPECT_NEAR(misfit[1], std::sqrt(after2 / 11), 5e-6);
    EXPECT_NEAR(misfit[2], std::sqrt(wBefore2 / sumW), 5e-6);
    EXPECT_NEAR(misfit[3], std::sqrt(wAfter2 / sumW), 5e-6);
    // The final rms is the unweighted misfit after the step.
    EXPECT_NEAR(o.rms, std::sqrt(after2 / 11), 5e-6);

    // The first step measures convergence over all four parts. In the second
    // iteration every P pick sits at the floor weight, the system is badly
    // conditioned and the depth part is left out.
    const StepLines st = stepLines(logText);
    ASSERT_EQ(st.before.size(), 2u);
    const std::vector<double>& b0 = st.before[0];
    const std::vector<double>& b1 = st.before[1];
    // First iteration: the mean covers all four steps.
    EXPECT_NEAR(b0[4], (std::fabs(b0[0]) + std::fabs(b0[1]) + std::fabs(b0[2]) + std::fabs(b0[3])) / 4.0, 2e-6);
    EXPECT_GT(o.lastCond, 200.0);
    EXPECT_EQ(o.largestCond, o.lastCond);
    // Second iteration: the depth step is left out.
    EXPECT_NEAR(b1[4], (std::fabs(b1[0]) + std::fabs(b1[1]) + std::fabs(b1[2])) / 3.0, 2e-6);
}

TEST_F(KestrumTest, ManyPicksBeyondFourHundred)
{
    useStraightRays();
    loc.rp.iterMax = 2;
    const Position truth(1.0f, -1.0f, -8.0f);
    std::vector<Phase> phases;
    // 420 picks, every third S, with offsets from 0 to 6 ms.
    for (int i = 0; i < 420; ++i) phases.push_back({network[i % 10].code, i % 3 ? "P" : "S", 0.001 * (i % 7)});
    KMOrigin o = startAt(4, 2, -10, baseTime + 0.2);
    ASSERT_TRUE(run(picks(truth, baseTime, phases), o));
    EXPECT_EQ(o.pickList.size(), 420u);
    std::vector<PickLine> pl = pickLines(stdoutText);
    ASSERT_GE(pl.size(), 420u);
    // The pick index runs past 99 and is printed whole.
    EXPECT_EQ(pl[419].i, 419);
    for (const KMPick& p : o.pickList) EXPECT_TRUE(p.isArrival && std::isfinite(p.relocatedWeight));
}
