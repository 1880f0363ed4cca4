// Grid of trial hypocentres for a network of 100 stations over 300 x 300 km:
// set-up time and memory, and the per-pick costs with picks arriving about
// every 3 s, so that the 90-s window holds some 30 of them.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <list>
#include <malloc.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "querl/constants.h"
#include "querl/event.h"
#include "querl/stack.h"
#include "querl/traveltime1d.h"

// The engine library reads the driver's global parameters.
Constants constants;

namespace {

const int STATIONS = 100;
const float SPAN_KM = 300.0f;
const float STACK_DEPTH = 300.0f;
const float STACK_WINDOW = 90.0f;
const double PICK_INTERVAL = 3.0;

// Three layers over a half-space, indexed from 1 as the travel-time routine
// expects.
double velocities[] = {5.5, 5.5, 6.3, 8.0};
double tops[] = {0.0, 0.0, 15.0, 35.0};

// Passes TravelTime1D the horizontal distance from pythag2d, the source's z negated and three
// layers; the time comes back through t and the angle through ain, both narrowed to float, with
// the angle handed out through the reference parameter.
float layeredTravelTime(const Position& src, const Position& rec, float& angle)
{
    double t = 0.0;
    double ain = 0.0;
    TravelTime1D(src.pythag2d(rec), -static_cast<double>(src.z), 3, velocities, tops, t, ain);
    angle = static_cast<float>(ain);
    return static_cast<float>(t);
}

struct Network {
    std::list<Position> positions;
    std::map<std::string, int> stationMap;
    std::vector<std::string> codes;
};

// Builds the station set once, on the first call, through a function-local static. The fixed seed
// gives every benchmark and every run the same layout. Codes S000 to S099 map to their index in
// stationMap, and positions and codes are stored in that same order.
const Network& network()
{
    static Network net = [] {
        Network n;
        std::mt19937 rng(20240601);
        std::uniform_real_distribution<float> across(0.0f, SPAN_KM);
        std::uniform_real_distribution<float> height(0.0f, 1.5f);
        for (int s = 0; s < STATIONS; ++s) {
            char code[8];
            std::snprintf(code, sizeof code, "S%03d", s);
            n.codes.push_back(code);
            n.stationMap[code] = s;
            n.positions.push_back(Position(across(rng), across(rng), height(rng)));
        }
        return n;
    }();
    return net;
}

// Sums glibc's mallinfo2 bytes in allocated heap chunks (uordblks) and in mmapped blocks (hblkhd),
// so grids large enough to be mmapped are counted too.
size_t bytesInUse()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Times Stack::create at the spacing given by the first argument. Heap growth across create is the
// memory figure, and only the last iteration's value is reported; deleting the stack is kept out
// of the timing by pausing.
void BM_GridSetup(benchmark::State& state)
{
    const float spacing = static_cast<float>(state.range(0));
    const Network& net = network();
    size_t bytes = 0;
    for (auto _ : state) {
        size_t before = bytesInUse();
        Stack* stack = new Stack;
        bool ok = stack->create(spacing, STACK_DEPTH, layeredTravelTime, net.positions, std::cerr);
        bytes = bytesInUse() - before;
        benchmark::DoNotOptimize(ok);
        state.PauseTiming();
        delete stack;
        state.ResumeTiming();
    }
    state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

enum Phase { ENTER = 0, AGE = 1, COLLECT = 2 };

// Runs the grid's part of a pick's road in steady state and times one of
// its three steps.
void BM_PickRoad(benchmark::State& state)
{
    const float spacing = static_cast<float>(state.range(0));
    const Phase phase = static_cast<Phase>(state.range(1));
    Network net = network();
    Stack stack;
    if (!stack.create(spacing, STACK_DEPTH, layeredTravelTime, net.positions, std::cerr)) {
        state.SkipWithError("grid set-up failed");
        return;
    }

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> anyStation(0, STATIONS - 1);
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    // Each pick advances now by 3 s and adds up to 1 s of jitter either side, so pick times stay
    // in order: a pick drawn at now = N lies in N-1 to N+1, and the next one lies in N+2 to N+4.
    double now = 1.4e9;
    int index = 0;
    auto nextPick = [&] {
        MyPick p;
        p.stationCode = net.codes[anyStation(rng)];
        now += PICK_INTERVAL;
        p.pickTime = now + jitter(rng);
        p.index = index++;
        return p;
    };

    std::list<MyPick> unused;
    std::list<Torv::Event> candidates;
    // Sixty picks span about 180 s, twice the 90-s window, so picks are already being aged out
    // when timing starts.
    for (int warm = 0; warm < 60; ++warm) {
        MyPick p = nextPick();
        stack.cleanOldPicks(p, STACK_WINDOW, unused);
        stack.addPick(net.stationMap, p);
    }

    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        MyPick p = nextPick();
        unused.clear();
        candidates.clear();

        auto t0 = Clock::now();
        stack.cleanOldPicks(p, STACK_WINDOW, unused);
        auto t1 = Clock::now();
        stack.addPick(net.stationMap, p);
        auto t2 = Clock::now();
        stack.identifyNewEvents(8, 2.0f, candidates);
        auto t3 = Clock::now();

        // All three steps run on every iteration to keep the grid in steady state, but only one
        // interval is reported: AGE for cleanOldPicks, ENTER for addPick and COLLECT for
        // identifyNewEvents.
        Clock::duration spent = phase == AGE ? t1 - t0 : phase == ENTER ? t2 - t1 : t3 - t2;
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
        benchmark::DoNotOptimize(candidates);
    }
}

} // namespace

BENCHMARK(BM_GridSetup)->Arg(40)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);
// Six runs, each spacing with each phase; manual time makes the reported figure the interval
// passed to SetIterationTime.
BENCHMARK(BM_PickRoad)
    ->ArgNames({"spacing", "phase"})
    ->ArgsProduct({{40, 10}, {ENTER, AGE, COLLECT}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
