#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alloc_failure.h"
#include "querl/traveltime1d.h"
#include "test_support.h"

namespace {

// A model laid out as the velocity model lays it out: index 0 a copy of layer 1.
struct Model {
    Model(std::vector<double> velocities, std::vector<double> tops)
    {
        v.push_back(velocities.front());
        top.push_back(tops.front());
        v.insert(v.end(), velocities.begin(), velocities.end());
        top.insert(top.end(), tops.begin(), tops.end());
    }
    int nl() const { return static_cast<int>(v.size()) - 1; }

    std::vector<double> v;
    std::vector<double> top;
};

struct Arrival {
    double t;
    double ain;
};

Arrival travel(Model& m, double delta, double depth, double ainBefore = -1.0)
{
    Arrival a{0.0, ainBefore};
    EXPECT_EQ(TravelTime1D(delta, depth, m.nl(), m.v.data(), m.top.data(), a.t, a.ain), 0);
    return a;
}

struct Layering {
    int jl;
    double tkj;
    std::vector<double> vsq;
    std::vector<double> thk;
};

Layering layering(Model& m, double depth)
{
    std::vector<double> vsq(m.nl() + 1, 0.0), thk(m.nl() + 1, 0.0);
    double* pv = vsq.data();
    double* pt = thk.data();
    Layering l{-1, 0.0, {}, {}};
    vmodel(m.nl(), m.v.data(), m.top.data(), depth, pv, pt, l.jl, l.tkj);
    l.vsq = vsq;
    l.thk = thk;
    return l;
}

Model constantModel() { return Model({1.0, 1.0, 1.0}, {0.0, 100.0, 300.0}); }
Model twoLayers() { return Model({5.0, 8.0}, {0.0, 10.0}); }
Model nineLayers()
{
    return Model({4.59, 5.83, 6.19, 6.44, 6.89, 7.59, 7.94, 8.34, 8.51},
                 {0.0, 5.0, 10.0, 20.0, 50.0, 80.0, 90.0, 170.0, 280.0});
}

// The fastest path through a slow layer over a fast one, by Fermat's
// principle: the crossing point on the interface that minimises the time.
double fermatTime(double v1, double h1, double v2, double h2, double delta)
{
    auto time = [&](double xi) {
        return std::hypot(xi, h2) / v2 + std::hypot(delta - xi, h1) / v1;
    };
    double lo = 0.0, hi = delta;
    for (int i = 0; i < 200; ++i) {
        double a = lo + (hi - lo) / 3.0, b = hi - (hi - lo) / 3.0;
        if (time(a) < time(b)) hi = b;
        else lo = a;
    }
    return time(0.5 * (lo + hi));
}


// Exact first arrival: the direct ray by bisection on its ray parameter, and
// the head wave along every interface below the source; the faster of them.
double exactFirstArrival(const Model& m, double delta, double depth)
{
    const int nl = m.nl();
    int jl = 1;
    while (jl < nl && m.top[jl + 1] < depth) ++jl;
    // Thickness the direct ray crosses in each layer, and a head wave on its
    // way down and up.
    std::vector<double> above(nl + 1, 0.0), both(nl + 1, 0.0);
    for (int l = 1; l < nl; ++l) {
        double thk = m.top[l + 1] - m.top[l];
        above[l] = l < jl ? thk : 0.0;
        both[l] = l < jl ? thk : 2.0 * thk;
    }
    above[jl] = depth - m.top[jl];
    both[jl] -= above[jl];

    // The ray parameter as a sine in the fastest layer the ray crosses.
    double vmax = 0.0;
    for (int l = 1; l <= jl; ++l)
        if (above[l] > 0.0) vmax = std::max(vmax, m.v[l]);
    auto ray = [&](double s, double& run, double& time) {
        run = time = 0.0;
        for (int l = 1; l <= jl; ++l) {
            double q = s * m.v[l] / vmax;
            double c = std::sqrt((1.0 - q) * (1.0 + q));
            run += above[l] * q / c;
            time += above[l] / (m.v[l] * c);
        }
    };
    double lo = 0.0, hi = 1.0, run = 0.0, time = 0.0;
    for (int i = 0; i < 200; ++i) {
        double s = 0.5 * (lo + hi);
        ray(s, run, time);
        (run < delta ? lo : hi) = s;
    }
    // The ray just short of the receiver, where its time is finite.
    ray(lo, run, time);
    double best = time + lo / vmax * (delta - run);

    for (int k = jl + 1; k <= nl; ++k) {
        bool fastest = true;
        double critical = 0.0, t = delta / m.v[k];
        for (int l = 1; l < k; ++l) {
            fastest = fastest && m.v[l] < m.v[k];
            double q = m.v[l] / m.v[k];
            double c = std::sqrt(1.0 - q * q);
            critical += both[l] * q / c;
            t += both[l] * c / m.v[l];
        }
        if (fastest && critical <= delta) best = std::min(best, t);
    }
    return best;
}

}

TEST(TravelTime1D, ConstantModelHasOnlyTheDirectRay)
{
    struct Case {
        double delta, depth, t, ain;
    } cases[] = {
        {10.0, 10.0, 14.142136, 134.999984},
        // Exactly at the top of layer 2, so in layer 1.
        {10.0, 100.0, 100.498756, 174.289405},
        {0.0, 35.0, 35.0, 180.0},
        // Below the top of the half-space.
        {30.0, 400.0, std::hypot(30.0, 400.0), 180.0 - 57.2958 * std::asin(30.0 / std::hypot(30.0, 400.0))},
    };
    for (const Case& c : cases) {
        Model m = constantModel();
        Arrival a = travel(m, c.delta, c.depth);
        EXPECT_NEAR(a.t, c.t, 5e-7) << c.delta << " " << c.depth;
        EXPECT_NEAR(a.ain, c.ain, 5e-7) << c.delta << " " << c.depth;
    }

    Model m = constantModel();
    Layering l = layering(m, 10.0);
    int kk = -1;
    double tref = 0.0, xovmax = 0.0;
    refract(m.nl(), m.v.data(), l.vsq.data(), l.thk.data(), l.jl, l.tkj, 10.0, kk, tref, xovmax);
    EXPECT_EQ(kk, 0);
    EXPECT_EQ(tref, 1e5);
    EXPECT_EQ(xovmax, 1e5);
}

TEST(TravelTime1D, SourceLayer)
{
    Model m({4.0, 5.0, 6.0, 7.0}, {0.0, 5.0, 10.0, 20.0});
    struct Case {
        double depth;
        int jl;
        double tkj;
    } cases[] = {
        {3.0, 1, 3.0},
        {5.0, 1, 5.0},  // at the top of layer 2: still layer 1
        {5.5, 2, 0.5},
        {10.0, 2, 5.0},
        {20.0, 3, 10.0},
        {20.5, 4, 0.5},  // below the top of the half-space
        {0.0, 1, 0.0},  // at the top of layer 1
        {-2.0, 1, -2.0},  // above it
    };
    for (const Case& c : cases) {
        Layering l = layering(m, c.depth);
        EXPECT_EQ(l.jl, c.jl) << c.depth;
        EXPECT_DOUBLE_EQ(l.tkj, c.tkj) << c.depth;
        EXPECT_EQ(std::vector<double>(l.vsq.begin() + 1, l.vsq.end()), (std::vector<double>{16, 25, 36, 49}));
        EXPECT_EQ(std::vector<double>(l.thk.begin() + 1, l.thk.end() - 1), (std::vector<double>{5, 5, 10}));
    }
}

TEST(TravelTime1D, HeadWaveBeyondTheCrossover)
{
    // Source 5 km deep in a 10 km layer of 5 km/s over 8 km/s.
    double cosCritical = std::sqrt(1.0 - 25.0 / 64.0);
    double intercept = 15.0 * cosCritical / 5.0;
    Model m = twoLayers();
    Layering l = layering(m, 5.0);
    int kk = -1;
    double tref = 0.0, xovmax = 0.0;
    refract(m.nl(), m.v.data(), l.vsq.data(), l.thk.data(), l.jl, l.tkj, 200.0, kk, tref, xovmax);
    EXPECT_EQ(kk, 2);
    EXPECT_NEAR(tref, 27.341874, 1e-6);
    EXPECT_NEAR(tref, 200.0 / 8.0 + intercept, 1e-9);
    EXPECT_NEAR(xovmax, 31.224990, 1e-6);

    Arrival a = travel(m, 200.0, 5.0);
    EXPECT_NEAR(a.t, 27.341874, 1e-6);
    EXPECT_NEAR(a.ain, 38.682201, 1e-6);

    // Inside the critical distance there is no head wave and the direct ray wins.
    Arrival near = travel(m, 10.0, 5.0);
    EXPECT_NEAR(near.t, std::hypot(10.0, 5.0) / 5.0, 1e-9);
    EXPECT_GT(near.ain, 90.0);
}

TEST(TravelTime1D, DirectRayFollowsFermat)
{
    // Source 20 km deep in the half-space of 6 km/s below 10 km of 4 km/s.
    Model m({4.0, 6.0}, {0.0, 10.0});
    struct Case {
        double delta, t, ain;
    } cases[] = {
        {30.0, 7.228499, 114.121395},
        {5.0, fermatTime(4.0, 10.0, 6.0, 10.0, 5.0), -1.0},
        {60.0, fermatTime(4.0, 10.0, 6.0, 10.0, 60.0), -1.0},
    };
    for (const Case& c : cases) {
        Arrival a = travel(m, c.delta, 20.0);
        EXPECT_NEAR(a.t, fermatTime(4.0, 10.0, 6.0, 10.0, c.delta), 2e-4) << c.delta;
        EXPECT_NEAR(a.t, c.t, 2e-4) << c.delta;
        EXPECT_GT(a.ain, 90.0);
        if (c.ain > 0.0) {
            EXPECT_NEAR(a.ain, c.ain, 0.01);
        }
    }
}

TEST(TravelTime1D, VerticalRaysThroughLayers)
{
    // A narrow bracket before any iteration: the midpoint ray's own distance
    // corrects the time, so it stays finite and matches the vertical path.
    Model m({4.0, 6.0, 7.0}, {0.0, 10.0, 25.0});
    struct Case {
        double delta, depth, t;
    } cases[] = {
        {0.0, 20.0, 10.0 / 4.0 + 10.0 / 6.0},
        {0.0, 30.0, 10.0 / 4.0 + 15.0 / 6.0 + 5.0 / 7.0},
        {0.001, 20.0, 10.0 / 4.0 + 10.0 / 6.0},
    };
    for (const Case& c : cases) {
        Arrival a = travel(m, c.delta, c.depth);
        EXPECT_NEAR(a.t, c.t, 1e-6) << c.delta << " " << c.depth;
        EXPECT_NEAR(a.ain, 180.0, 0.01);
    }

    std::vector<double> vsq{0, 16, 36, 49}, thk{0, 10, 15, 0};
    double tdir = 0.0, u = -1.0, x = -1.0;
    direct(3, m.v.data(), vsq.data(), thk.data(), 2, 10.0, 0.0, 20.0, tdir, u, x);
    EXPECT_DOUBLE_EQ(tdir, 10.0 / 4.0 + 10.0 / 6.0);
    EXPECT_EQ(u, 0.0);
    EXPECT_EQ(x, 0.0);
}

TEST(TravelTime1D, NoWaveAtAllKeepsTheAngle)
{
    // No head wave puts the crossover at 1e5 km, so nothing reaches further.
    Model m = constantModel();
    Arrival a = travel(m, 2e5, 10.0, 33.0);
    EXPECT_EQ(a.t, 1e5);
    EXPECT_EQ(a.ain, 33.0);
}

TEST(TravelTime1D, NarrowBracketBeforeAnyIteration)
{
    // Under a 1 m skin the two bounding rays land within 0.02 km of each
    // other, so the midpoint ray is taken at once.
    Model m({4.0, 6.0}, {0.0, 0.001});
    Arrival a = travel(m, 30.0, 5.0);
    EXPECT_NEAR(a.t, fermatTime(4.0, 0.001, 6.0, 4.999, 30.0), 1e-4);
    EXPECT_NEAR(a.t, 5.069130, 1e-4);
    EXPECT_GT(a.ain, 90.0);
}

TEST(TravelTime1D, SourceAtTheReceiver)
{
    Model m = twoLayers();
    Arrival a = travel(m, 0.0, 0.0);
    EXPECT_EQ(a.t, 0.0);
    EXPECT_EQ(a.ain, 180.0);
}

TEST(TravelTime1D, ContinuousAcrossTheTopOfLayerOne)
{
    struct Case {
        Model model;
        double delta;
    } cases[] = {
        {twoLayers(), 10.0},
        {twoLayers(), 80.0},  // head wave
        {Model({5.0, 8.0}, {2.0, 12.0}), 40.0},
        {Model({4.0, 6.0, 7.0}, {-1.0, 10.0, 25.0}), 30.0},
    };
    for (Case& c : cases) {
        double top1 = c.model.top[1];
        Arrival above = travel(c.model, c.delta, top1 - 1e-6);
        Arrival at = travel(c.model, c.delta, top1);
        Arrival below = travel(c.model, c.delta, top1 + 1e-6);
        for (const Arrival& a : {above, at, below}) {
            EXPECT_TRUE(std::isfinite(a.t)) << c.delta;
            EXPECT_TRUE(std::isfinite(a.ain)) << c.delta;
            EXPECT_LT(a.t, 1e5);
        }
        EXPECT_NEAR(above.t, at.t, 1e-5) << c.delta;
        EXPECT_NEAR(below.t, at.t, 1e-5) << c.delta;
        EXPECT_NEAR(above.ain, at.ain, 1e-3) << c.delta;
        EXPECT_NEAR(below.ain, at.ain, 1e-3) << c.delta;
    }
}

TEST(TravelTime1D, NodeAboveTheDatum)
{
    Model m = twoLayers();
    // 2 km above the surface, 10 km out: inside the critical distance, so the
    // direct ray, which leaves downwards.
    Arrival a = travel(m, 10.0, -2.0);
    EXPECT_NEAR(a.t, std::sqrt(104.0) / 5.0, 1e-12);
    EXPECT_NEAR(a.ain, 57.2958 * std::asin(10.0 / std::sqrt(104.0)), 1e-9);

    // Far out the head wave's leg down is 2 km longer than from the surface.
    double cosCritical = std::sqrt(1.0 - 25.0 / 64.0);
    Arrival far = travel(m, 150.0, -2.0);
    EXPECT_NEAR(far.t, 150.0 / 8.0 + 22.0 * cosCritical / 5.0, 1e-9);
    EXPECT_NEAR(far.ain, 38.682201, 1e-6);
}

TEST(TravelTime1D, DirectRayFromAboveTheTopLeavesDownwards)
{
    struct Case {
        Model model;
        double delta, depth, t, ain;
    } cases[] = {
        {twoLayers(), 1.0, -1.0, std::sqrt(2.0) / 5.0, 45.0},
        {twoLayers(), 0.0, -1.0, 1.0 / 5.0, 0.0},
        {twoLayers(), 3.0, -0.5, std::hypot(3.0, 0.5) / 5.0, 57.2958 * std::atan(6.0)},
        {Model({5.0, 8.0}, {2.0, 12.0}), 1.0, 1.0, std::sqrt(2.0) / 5.0, 45.0},
        {Model({5.0, 8.0}, {-3.0, 7.0}), 4.0, -6.0, 5.0 / 5.0, 57.2958 * std::asin(0.8)},
    };
    for (Case& c : cases) {
        Arrival a = travel(c.model, c.delta, c.depth);
        EXPECT_NEAR(a.t, c.t, 1e-12) << c.delta << " " << c.depth;
        EXPECT_NEAR(a.ain, c.ain, 1e-4) << c.delta << " " << c.depth;
    }
}

TEST(TravelTime1D, ThinFastLayerAboveTheSource)
{
    // Bounds built from the raised thickness of 0.05 km miss the distance;
    // every call must still give the first arrival.
    Model issue({5.0, 7.0, 6.0}, {0.0, 3.0, 3.03});
    for (double delta : {40.0, 60.0, 100.0}) {
        Arrival a = travel(issue, delta, 6.0);
        EXPECT_NEAR(a.t, exactFirstArrival(issue, delta, 6.0), 5e-3) << delta;
        EXPECT_GT(a.ain, 90.0);
    }
    Model thicker({5.0, 7.0, 6.0}, {0.0, 3.0, 3.049});
    EXPECT_NEAR(travel(thicker, 40.0, 6.0).t, 6.387536, 1e-6);

    struct Case {
        Model model;
        std::vector<double> depths;
    } cases[] = {
        {Model({5.0, 7.0, 6.0}, {0.0, 3.0, 3.03}), {3.5, 6.0, 20.0}},
        {Model({7.2, 5.2, 4.0, 7.3}, {0.0, 0.021, 10.3, 13.3}), {1.8, 4.7, 7.3, 15.0}},
        {Model({6.2, 4.7, 4.8, 6.8}, {0.0, 0.007, 8.2, 12.2}), {0.5, 3.4, 9.0}},
        {Model({4.4, 5.9, 7.4, 6.3, 6.8, 7.7}, {0.0, 10.96, 10.994, 18.2, 22.8, 32.0}), {8.0, 11.5, 20.0, 40.0}},
        {Model({5.0, 6.0, 7.5, 6.5, 8.0}, {0.0, 4.0, 4.05, 15.0, 30.0}), {4.5, 10.0, 25.0}},
        {Model({5.5, 8.0, 6.0, 6.5}, {-1.0, 2.0, 2.01, 12.0}), {1.0, 5.0, 14.0}},
        {Model({5.5, 6.8, 6.0, 7.9, 6.6}, {2.0, 5.0, 5.04, 9.0, 9.02}), {4.0, 7.0, 12.0}},
    };
    for (Case& c : cases) {
        for (double depth : c.depths) {
            for (double delta : {0.5, 5.0, 20.0, 40.0, 70.0, 100.0}) {
                Arrival a = travel(c.model, delta, depth);
                EXPECT_NEAR(a.t, exactFirstArrival(c.model, delta, depth), 0.01)
                    << "top[2] " << c.model.top[2] << " depth " << depth << " delta " << delta;
                EXPECT_GE(a.ain, 0.0);
                EXPECT_LE(a.ain, 180.0);
            }
        }
    }
}

TEST(TravelTime1D, ContinuousAcrossEveryInterface)
{
    for (double top1 : {-3.0, 0.0, 2.0}) {
        std::vector<double> tops;
        for (double t : {0.0, 4.0, 12.0, 22.0, 32.0}) tops.push_back(top1 + t);
        Model m({5.5, 6.0, 6.4, 6.9, 8.0}, tops);
        for (int i = 2; i <= m.nl(); ++i) {
            for (double delta : {0.0, 5.0, 20.0, 60.0, 120.0}) {
                Arrival above = travel(m, delta, m.top[i] - 1e-6);
                Arrival below = travel(m, delta, m.top[i] + 1e-6);
                EXPECT_NEAR(above.t, below.t, 2e-3) << "top[1] " << top1 << " interface " << i << " delta " << delta;
                EXPECT_NEAR(below.t, exactFirstArrival(m, delta, m.top[i] + 1e-6), 2e-3)
                    << "top[1] " << top1 << " interface " << i << " delta " << delta;
            }
        }
    }
}

TEST(TravelTime1D, SlowerLayerCarriesNoHeadWave)
{
    Model m({6.0, 5.0, 8.0}, {0.0, 10.0, 20.0});
    std::vector<double> vsq{0, 36, 25, 64}, thk{0, 10, 10, 0};
    std::vector<double> tid(4, -1.0), did(4, -1.0);
    tiddid(1, 3, m.v.data(), vsq.data(), thk.data(), tid.data(), did.data());
    EXPECT_EQ(tid[2], 1e5);
    EXPECT_EQ(did[2], 1e5);
    double expectTid3 = 2.0 * (10.0 * std::sqrt(28.0) / 48.0 + 10.0 * std::sqrt(39.0) / 40.0);
    double expectDid3 = 2.0 * (10.0 * 6.0 / std::sqrt(28.0) + 10.0 * 5.0 / std::sqrt(39.0));
    EXPECT_NEAR(tid[3], expectTid3, 1e-12);
    EXPECT_NEAR(did[3], expectDid3, 1e-12);

    // From a source in layer 2, layer 1 is crossed once and layer 2 twice.
    tiddid(2, 3, m.v.data(), vsq.data(), thk.data(), tid.data(), did.data());
    EXPECT_NEAR(tid[3], 10.0 * std::sqrt(28.0) / 48.0 + 2.0 * 10.0 * std::sqrt(39.0) / 40.0, 1e-12);
}

TEST(TravelTime1D, ModelBeyondThirtyFiveLayersStaysInBounds)
{
    std::vector<double> v, top;
    for (int i = 0; i < 40; ++i) {
        v.push_back(4.0 + 0.1 * i);
        top.push_back(2.0 * i);
    }
    Model m(v, top);
    Arrival a = travel(m, 100.0, 5.0);
    EXPECT_TRUE(std::isfinite(a.t));
    EXPECT_LT(a.t, 100.0 / 4.0);
}

TEST(TravelTime1D, SelfTestTables)
{
    CaptureFd out(1);
    EXPECT_EQ(TestTravelTimes1D(), 0);
    std::string text = out.release();
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_EQ(all.size(), 400u);
    EXPECT_EQ(all[0], "c> dx=10 dy=10 tt=14.142136 ain=134.999984   45.000016");
    EXPECT_EQ(all[1], "p> dx=10 dy=10 tt=2.734368 ain=129.137047 50.862953");
    EXPECT_EQ(all[3], "");
    EXPECT_EQ(all[9 * 4], "c> dx=10 dy=100 tt=100.498756 ain=174.289405   5.710595");
    EXPECT_EQ(all[396].substr(0, 19), "c> dx=100 dy=100 tt");

    // The S model is the P model slowed by 1.75 throughout: same rays, times
    // scaled.
    for (std::size_t i = 1; i < all.size(); i += 4) {
        double pt = 0, pain = 0, st = 0, sain = 0;
        ASSERT_EQ(std::sscanf(all[i].c_str(), "p> dx=%*f dy=%*f tt=%lf ain=%lf", &pt, &pain), 2) << all[i];
        ASSERT_EQ(std::sscanf(all[i + 1].c_str(), "s> dx=%*f dy=%*f tt=%lf ain=%lf", &st, &sain), 2);
        EXPECT_NEAR(st, 1.75 * pt, 2e-6) << all[i];
        EXPECT_NEAR(sain, pain, 2e-6) << all[i];
    }
}

namespace {

// The travel time worked out afresh on every call, from vmodel, refract and
// direct: the form the depth tables of TravelTime1D must equal.
void freshTravelTime(double delta, double depth, Model& m, double& t, double& ain)
{
    const int nl = m.nl();
    std::vector<double> vsqWork(nl + 1, 0.0), thkWork(nl + 1, 0.0);
    double* vsq = vsqWork.data();
    double* thk = thkWork.data();
    int jl = 0;
    double tkj = 0.0;
    vmodel(nl, m.v.data(), m.top.data(), depth, vsq, thk, jl, tkj);
    int kk = 0;
    double tref = 1e5, xovmax = 1e5;
    refract(nl, m.v.data(), vsq, thk, jl, tkj, delta, kk, tref, xovmax);
    t = tref;
    if (kk > 0) ain = 57.2958 * std::asin(m.v[jl] / m.v[kk]);
    if (delta <= xovmax) {
        double tdir = 0.0, u = 0.0, x = 0.0;
        direct(nl, m.v.data(), vsq, thk, jl, tkj, delta, depth - m.top[1], tdir, u, x);
        if (tref > tdir) {
            t = tdir;
            ain = tkj < 0.0 ? 57.2958 * std::asin(u) : 180.0 - 57.2958 * std::asin(u);
        }
    }
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

// Calls come in runs of one depth, as a locator step makes them, and the
// depth, the model and the model's contents change between runs; every
// answer must be the fresh one to the bit.
TEST(TravelTime1D, DepthTablesEqualTheFreshComputation)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Model layered = nineLayers();
    Model slowLayer({6.0, 5.0, 8.0}, {-2.0, 10.0, 20.0});
    Model single({5.0}, {0.0});
    Model* models[] = {&layered, &slowLayer, &single};
    int compared = 0;
    for (int run = 0; run < 3000; ++run) {
        Model& m = *models[rng() % 3];
        double depth = run % 7 == 0 ? m.top[1 + rng() % m.nl()] : -3.0 + 60.0 * unit(rng);
        if (run % 11 == 0) depth = -0.0;
        for (int call = 0; call < 8; ++call) {
            // The model may change under the same depth.
            if (run % 5 == 0 && call == 4) m.v[1 + rng() % m.nl()] *= 1.0 + 0.01 * unit(rng);
            double delta = call == 0 ? 0.0 : 200.0 * unit(rng) * unit(rng);
            double t = 0.0, ain = -1.0, tFresh = 0.0, ainFresh = -1.0;
            TravelTime1D(delta, depth, m.nl(), m.v.data(), m.top.data(), t, ain);
            freshTravelTime(delta, depth, m, tFresh, ainFresh);
            ASSERT_TRUE(sameBits(t, tFresh) && sameBits(ain, ainFresh))
                << "run " << run << " depth " << depth << " delta " << delta << ": " << t << " " << ain << " vs "
                << tFresh << " " << ainFresh;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 24000);
}

// A build that throws leaves nothing a later call may take for the tables
// of its model and depth: neither those of the failed build nor those of
// the build before it, which the failed one half overwrote. Every
// allocation of the build is made to fail in turn.
TEST(TravelTime1D, BuildThatThrowsLeavesNoTables)
{
    // The small model is the top of the larger one, so that a copy half
    // overwritten still matches it.
    Model small({4.59, 5.83, 6.19}, {0.0, 5.0, 10.0});
    Model layered = nineLayers();
    struct Case {
        const char* name;
        Model* model;
        double depth;
    } const cases[] = {{"the failed build's", &layered, 12.5}, {"the build before's", &small, 3.0}};
    for (const Case& c : cases) {
        int fired = 0;
        for (std::size_t succeed = 0;; ++succeed) {
            bool reached = false, threw = false;
            std::vector<std::string> wrong;
            // A thread's tables start empty, so the same allocations fail on
            // every run of the test.
            std::thread([&] {
                double t = 0.0, ain = 0.0;
                TravelTime1D(10.0, 3.0, small.nl(), small.v.data(), small.top.data(), t, ain);
                {
                    AllocFailure failure(succeed);
                    try {
                        TravelTime1D(150.0, 12.5, layered.nl(), layered.v.data(), layered.top.data(), t, ain);
                    } catch (const std::bad_alloc&) {
                        threw = true;
                    }
                    reached = failure.fired();
                }
                for (double delta : {0.0, 5.0, 15.0, 30.0, 60.0, 100.0, 150.0, 300.0}) {
                    double tFresh = 0.0, ainFresh = -1.0;
                    ain = -1.0;
                    TravelTime1D(delta, c.depth, c.model->nl(), c.model->v.data(), c.model->top.data(), t, ain);
                    freshTravelTime(delta, c.depth, *c.model, tFresh, ainFresh);
                    if (!sameBits(t, tFresh) || !sameBits(ain, ainFresh))
                        wrong.push_back("delta " + std::to_string(delta) + ": " + std::to_string(t) + " vs " +
                                        std::to_string(tFresh));
                }
            }).join();
            EXPECT_EQ(threw, reached) << c.name << " model, allocation " << succeed;
            EXPECT_TRUE(wrong.empty()) << c.name << " model, allocation " << succeed << " failed; first of "
                                       << wrong.size() << " wrong answers: " << (wrong.empty() ? "" : wrong.front());
            if (!reached) break;
            ++fired;
        }
        // The larger model needs new room for its copy and its squares at least.
        EXPECT_GE(fired, 2) << c.name;
    }
}

// Two threads calling at once, each at depths of its own, must each get what
// one thread alone gets: TravelTime1D builds its tables on every call, and
// refract works in arrays that a call must not share.
TEST(TravelTime1D, TwoThreadsGetTheAnswersOfOne)
{
    Model m = nineLayers();
    const std::vector<double> depths[2] = {{2.0, 7.5, 15.0, 33.0}, {4.0, 12.5, 26.0, 61.0}};
    const std::vector<double> deltas = {0.0, 8.0, 25.0, 60.0, 140.0};
    const int calls = 100000;
    auto depthAt = [](int call) { return static_cast<std::size_t>(call) % 4; };
    auto deltaOf = [&](int call) { return deltas[static_cast<std::size_t>(call / 4) % deltas.size()]; };
    std::vector<Layering> layerings[2];
    for (int who : {0, 1})
        for (double depth : depths[who]) layerings[who].push_back(layering(m, depth));

    using Answer = std::array<double, 3>;
    struct Function {
        const char* name;
        std::function<Answer(int who, int call)> call;
    };
    const Function functions[] = {
        {"TravelTime1D",
         [&](int who, int call) {
             double t = 0.0, ain = -1.0;
             TravelTime1D(deltaOf(call), depths[who][depthAt(call)], m.nl(), m.v.data(), m.top.data(), t, ain);
             return Answer{t, ain, 0.0};
         }},
        {"refract", [&](int who, int call) {
             Layering& l = layerings[who][depthAt(call)];
             int kk = -1;
             double tref = 0.0, xovmax = 0.0;
             refract(m.nl(), m.v.data(), l.vsq.data(), l.thk.data(), l.jl, l.tkj, deltaOf(call), kk, tref, xovmax);
             return Answer{static_cast<double>(kk), tref, xovmax};
         }}};

    for (const Function& f : functions) {
        std::vector<Answer> alone[2];
        for (int who : {0, 1})
            for (int call = 0; call < 20; ++call) alone[who].push_back(f.call(who, call));

        // Each thread goes on until both have made their calls, so that
        // the calls of the one that starts late still meet the other's.
        std::atomic<int> ready{0};
        std::atomic<int> done{0};
        int wrong[2] = {0, 0};
        auto work = [&](int who) {
            ++ready;
            while (ready.load() < 2) {
            }
            for (int call = 0; call < calls || done.load() < 2; ++call) {
                const Answer got = f.call(who, call);
                const Answer& want = alone[who][static_cast<std::size_t>(call % 20)];
                if (!std::equal(got.begin(), got.end(), want.begin(), sameBits)) ++wrong[who];
                if (call + 1 == calls) ++done;
            }
        };
        std::thread first(work, 0), second(work, 1);
        first.join();
        second.join();
        EXPECT_EQ(wrong[0], 0) << f.name;
        EXPECT_EQ(wrong[1], 0) << f.name;
    }
}
