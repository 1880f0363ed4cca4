#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum/kestrum.h"
#include "querl/querl.h"
#include "test_support.h"

namespace {

// Straight rays through a 6 km/s half-space; like the program's own
// callback it ignores the receiver's height.
float ttStraight(const Position& src, const Position& rec, float& angle)
{
    const double pi = 3.141592653589793;
    double d = src.pythag2d(rec);
    double depth = -static_cast<double>(src.z);
    angle = static_cast<float>(180.0 - std::atan2(d, depth) * 180.0 / pi);
    return static_cast<float>(std::sqrt(d * d + depth * depth) / 6.0);
}

// What the locator sees in some tests: every station 100 s further away
// than the engine thinks, so no relocation keeps a pick within 60 s of its
// origin.
float ttFarAway(const Position& src, const Position& rec, float& angle)
{
    return ttStraight(src, rec, angle) + 100.0f;
}

// The locator sees these two stations off their true times.
Position shiftedCloser;
Position shiftedFurther;
float ttShifted(const Position& src, const Position& rec, float& angle)
{
    float t = ttStraight(src, rec, angle);
    if (rec == shiftedCloser) return t - 0.6f;
    if (rec == shiftedFurther) return t + 3.5f;
    return t;
}

// A locator that fails every relocation from the moment it meets two picks
// of one station in a row.
bool poisoned = false;
Position lastReceiver;
float ttFailsOnRepeat(const Position& src, const Position& rec, float& angle)
{
    if (rec == lastReceiver) poisoned = true;
    lastReceiver = rec;
    return ttStraight(src, rec, angle) + (poisoned ? 100.0f : 0.0f);
}

double velocities[] = {6.0, 6.0};
double tops[] = {0.0, 0.0};

void prepareLocator()
{
    if (kestrumObj == nullptr) kestrumObj = new Kestrum();
    kestrumObj->velmod.nl = 2;
    kestrumObj->velmod.v = velocities;
    kestrumObj->velmod.top = tops;
}

MyStation station(const std::string& code, double lon, double lat, double elevation = 0.0)
{
    MyStation s;
    s.setCode(code);
    s.setLongitude(lon);
    s.setLatitude(lat);
    s.setElevation(elevation);
    return s;
}

// Twelve stations over some 80 x 90 km, in code order as the station reader
// hands them over.
std::list<MyStation> network()
{
    return {station("ST01", 10.00, 45.00), station("ST02", 10.50, 45.05), station("ST03", 11.00, 45.00),
            station("ST04", 10.20, 45.30), station("ST05", 10.80, 45.35), station("ST06", 10.05, 45.55),
            station("ST07", 10.45, 45.45), station("ST08", 10.95, 45.60), station("ST09", 10.25, 45.80),
            station("ST10", 10.70, 45.75), station("ST11", 10.60, 45.20), station("ST12", 10.35, 45.65)};
}

const double noise[] = {0.05, -0.08, 0.02, -0.03, 0.07, -0.06, 0.04, -0.01, 0.03, -0.05, 0.06, -0.02};

const double T0 = 1400000000.0;
// On a grid node: the frame is centred on the stations' box, whose x span
// takes eight 10-km cells and whose y span nine.
const Position hypocentre(5.0f, 0.0f, -10.0f);

MyPick pickAt(const std::string& code, double time, const std::string& hint = "P")
{
    MyPick p;
    p.stationCode = code;
    p.pickTime = time;
    p.phaseHint = hint;
    p.methodID = "M";
    p.weight = 0;
    return p;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> tokens(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

struct Block {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> picks;
};

std::vector<Block> parseEvents(const std::string& text)
{
    std::vector<Block> blocks;
    for (const std::string& line : splitLines(text)) {
        std::vector<std::string> t = tokens(line);
        if (t.size() == 13) {
            blocks.push_back(Block{t, {}});
        } else {
            EXPECT_EQ(t.size(), 7u) << line;
            if (!blocks.empty()) blocks.back().picks.push_back(t);
        }
    }
    return blocks;
}

std::vector<std::string> codesOf(const Block& b)
{
    std::vector<std::string> codes;
    for (const auto& p : b.picks) codes.push_back(p[0]);
    return codes;
}

std::string fixed3(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepareLocator();
        param.ttFunc = ttStraight;
        param.stackSpacing = 10.0f;
        param.stackDepth = 30.0f;
        param.stackWindow = 90.0f;
        param.associationThreshold = 2.0f;
        param.eventThreshold = 8;
        param.pEventWindow = 60.0f;
        param.sEventWindow = 90.0f;
        param.pToSVelocityRatio = 1.78f;
        param.eventCutoff = 120.0f;
        param.pPickResidualCutoff = 2.0f;
        param.sPickResidualCutoff = 3.0f;
        param.eventFilename = "events.txt";
        param.unusedPickFilename = "unusedpicks.txt";
    }

    void TearDown() override { kestrumObj->tt1d = ttStraight; }

    void start()
    {
        querl.reset(new Querl);
        outputs.open(param);
        CaptureFd err(2);
        ASSERT_TRUE(querl->create(param, network(), std::cerr));
        ASSERT_EQ(err.release(), "");
        positions = kestrumObj->stationMap;
    }

    // One P pick per station for an event at the test hypocentre, in time
    // order, leaving out the stations named.
    std::vector<MyPick> eventPicks(double t0, const std::vector<std::string>& without = {})
    {
        std::vector<MyPick> picks;
        size_t n = 0;
        for (const auto& entry : positions) {
            double jitter = noise[n++ % 12];
            if (std::find(without.begin(), without.end(), entry.first) != without.end()) continue;
            picks.push_back(pickAt(entry.first, arrival(entry.first, t0) + jitter, "Pg"));
        }
        std::stable_sort(picks.begin(), picks.end(),
                         [](const MyPick& a, const MyPick& b) { return a.pickTime < b.pickTime; });
        return picks;
    }

    double arrival(const std::string& code, double t0)
    {
        float angle = 0.0f;
        return t0 + static_cast<double>(ttStraight(hypocentre, positions.at(code), angle));
    }

    // Feeds the picks and gives back what each wrote to standard error.
    std::vector<std::string> feed(const std::vector<MyPick>& picks)
    {
        std::vector<std::string> errors;
        CaptureFd out(1);
        for (const MyPick& p : picks) {
            CaptureFd err(2);
            querl->addPick(p);
            errors.push_back(err.release());
        }
        return errors;
    }

    std::string feedOne(const MyPick& pick) { return feed({pick}).front(); }

    std::string openEvents(std::string* errors = nullptr)
    {
        std::ostringstream os;
        CaptureFd err(2);
        os << *querl;
        std::string e = err.release();
        if (errors != nullptr) *errors = e;
        return os.str();
    }

    // Tidies the grid and closes the engine's files.
    void finish()
    {
        querl->tidy();
        querl.reset();
        outputs.close();
    }

    ScratchDir dir;
    Querl::Param param;
    EngineOutputs outputs;
    std::unique_ptr<Querl> querl;
    std::map<std::string, Position> positions;
};

const std::string closingLines = "\n*** return from ProcessStack\n\n";

} // namespace

TEST(QuerlParam, Defaults)
{
    Querl::Param p;
    EXPECT_EQ(p.ttFunc, nullptr);
    EXPECT_EQ(p.stackSpacing, 0.0f);
    EXPECT_EQ(p.eventThreshold, 0u);
    EXPECT_EQ(p.pToSVelocityRatio, 1.0f);
    EXPECT_EQ(p.eventCutoff, 0.0f);
    EXPECT_EQ(p.eventFilename, "");
    EXPECT_EQ(p.unusedPickFilename, "");
    EXPECT_EQ(p.latencyValue, 0.0f);
    EXPECT_EQ(p.eventFile, nullptr);
    EXPECT_EQ(p.unusedPickFile, nullptr);
}

TEST(CandidateOrder, MorePicksFirstThenSmallerRms)
{
    std::list<MyPick> three(3);
    std::list<MyPick> two(2);
    Torv::Event big(0.0, 5.0f, Position(), three);
    Torv::Event tight(0.0, 0.1f, Position(), two);
    Torv::Event loose(0.0, 0.2f, Position(), two);
    EXPECT_TRUE(eventCmpGT(big, tight));
    EXPECT_FALSE(eventCmpGT(tight, big));
    EXPECT_TRUE(eventCmpGT(tight, loose));
    EXPECT_FALSE(eventCmpGT(loose, tight));
    EXPECT_FALSE(eventCmpGT(tight, tight));
}

TEST(ListsEqual, ComparesIndexesInTimeOrder)
{
    auto pick = [](double time, int index) {
        MyPick p = pickAt("A", time);
        p.index = index;
        return p;
    };
    std::list<MyPick> a = {pick(2, 1), pick(1, 0)};
    std::list<MyPick> shorter = {pick(2, 1)};
    EXPECT_FALSE(listsEqual(a, shorter));
    EXPECT_EQ(a.front().index, 1) << "lists of different lengths are not sorted";

    std::list<MyPick> b = {pick(1, 0), pick(2, 1)};
    EXPECT_TRUE(listsEqual(a, b));
    EXPECT_EQ(a.front().index, 0);

    std::list<MyPick> tieA = {pick(1, 0), pick(1, 1)};
    std::list<MyPick> tieB = {pick(1, 1), pick(1, 0)};
    EXPECT_FALSE(listsEqual(tieA, tieB));
}

TEST(CommonPicks, OtherEventsLoseThePrimarysPicks)
{
    auto picks = [](std::vector<std::pair<int, double>> indexTimes) {
        std::list<MyPick> out;
        for (const auto& it : indexTimes) {
            MyPick p = pickAt("A", it.second);
            p.index = it.first;
            out.push_back(p);
        }
        return out;
    };
    auto indexes = [](const std::list<MyPick>& list) {
        std::vector<int> out;
        for (const MyPick& p : list) out.push_back(p.index);
        return out;
    };
    Torv::Event few(0.0, 0.0f, Position(), picks({{1, 2.0}, {7, 8.0}, {8, 10.0}}));
    Torv::Event sharing(0.0, 0.2f, Position(), picks({{3, 4.0}, {4, 5.0}, {5, 6.0}, {6, 7.0}}));
    Torv::Event primary(0.0, 0.1f, Position(), picks({{0, 1.0}, {1, 2.0}, {2, 3.0}, {3, 4.0}}));
    std::list<Torv::Event> events = {few, sharing, primary};
    std::list<MyPick> unassociated = picks({{8, 10.0}});

    EXPECT_TRUE(filterEventsForCommonPicks(events, 3, unassociated));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(indexes(events.front().pickList), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(indexes(events.back().pickList), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(indexes(unassociated), (std::vector<int>{7, 8})) << "sorted by index, each pick once";

    std::list<Torv::Event> none;
    std::list<MyPick> empty;
    EXPECT_FALSE(filterEventsForCommonPicks(none, 3, empty));
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(empty.empty());
}

TEST_F(Engine, CreateSetsUpFramePositionsAndLocator)
{
    kestrumObj->stationMap = {{"OLD", Position(1, 2, 3)}};
    kestrumObj->rp = Kestrum::KMRelocationParams();

    Querl q;
    ASSERT_TRUE(q.create(param, {station("A", 10.0, 45.0, 1500.0)}, std::cerr));
    EXPECT_EQ(q.getEventFilename(), "events.txt");

    ASSERT_EQ(kestrumObj->stationMap.size(), 1u);
    const Position& a = kestrumObj->stationMap.at("A");
    EXPECT_EQ(a.x, 0.0f);
    EXPECT_EQ(a.y, 0.0f);
    EXPECT_EQ(a.z, 1.5000001f);
    EXPECT_EQ(kestrumObj->cart.orig_lon, 600.0f);
    EXPECT_EQ(kestrumObj->cart.orig_lat, 2700.0f);
    EXPECT_EQ(kestrumObj->pToSVelocityRatio, 1.78f);
    EXPECT_EQ(kestrumObj->tt1d, ttStraight);

    const Kestrum::KMRelocationParams& rp = kestrumObj->rp;
    EXPECT_EQ(rp.startDepth, -10.0);
    EXPECT_EQ(rp.stdDevCutP, 4.0);
    EXPECT_EQ(rp.stdDevCutS, 4.0);
    EXPECT_EQ(rp.locAccuracy, 0.05);
    EXPECT_EQ(rp.minWeight, 0.1);
    EXPECT_EQ(rp.iterMax, 50);
    EXPECT_EQ(rp.iterRunMax, 1);
    EXPECT_EQ(rp.resCutRatio, 100);
    EXPECT_EQ(rp.sWeight, Kestrum::KMRelocationParams().sWeight);
    EXPECT_EQ(rp.residualCut, Kestrum::KMRelocationParams().residualCut);
}

TEST_F(Engine, CreateWithoutUnusedPickFile)
{
    param.unusedPickFilename = "";
    {
        Querl q;
        outputs.open(param);
        ASSERT_TRUE(q.create(param, network(), std::cerr));
        CaptureFd err(2);
        q.addPick(pickAt("ST01", T0));
        q.addPick(pickAt("ST02", T0 + 1000.0));
        EXPECT_TRUE(q.tidy());
        EXPECT_EQ(err.release(), "");
    }
    EXPECT_FALSE(fileExists("unusedpicks.txt"));
}

// A refused set-up leaves the previous run's files as they were.
TEST_F(Engine, CreateFailures)
{
    struct Case {
        const char* name;
        void (*change)(Querl::Param&, std::list<MyStation>&);
        std::string message;
    };
    const Case cases[] = {
        {"null travel times", [](Querl::Param& p, std::list<MyStation>&) { p.ttFunc = nullptr; },
         "Querl::create: null passed as TT function\n"},
        {"event threshold 0", [](Querl::Param& p, std::list<MyStation>&) { p.eventThreshold = 0; },
         "Querl::create: the event threshold must be at least 1 pick\n"},
        {"no event file name", [](Querl::Param& p, std::list<MyStation>&) { p.eventFilename = ""; },
         "Querl::create: no event file name specified\n"},
        {"zero spacing", [](Querl::Param& p, std::list<MyStation>&) { p.stackSpacing = 0.0f; },
         "Stack::create: stack spacing must be greater than zero\nQuerl::create: cannot create the stack object\n"},
        {"no stations", [](Querl::Param&, std::list<MyStation>& s) { s.clear(); },
         "Stack::create: no station positions given\nQuerl::create: cannot create the stack object\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("events.txt", "old event\n");
        writeFile("unusedpicks.txt", "old pick\n");
        kestrumObj->stationMap = {{"OLD", Position(1, 2, 3)}};
        kestrumObj->pToSVelocityRatio = -9999.0f;

        Querl::Param p = param;
        std::list<MyStation> stations = network();
        c.change(p, stations);
        {
            Querl q;
            CaptureFd err(2);
            EXPECT_FALSE(q.create(p, stations, std::cerr));
            EXPECT_EQ(err.release(), c.message);
        }
        EXPECT_EQ(readFile("events.txt"), "old event\n");
        EXPECT_EQ(readFile("unusedpicks.txt"), "old pick\n");
        EXPECT_EQ(kestrumObj->stationMap.count("OLD"), 1u) << "the locator is not configured";
        EXPECT_EQ(kestrumObj->pToSVelocityRatio, -9999.0f);
    }
}

TEST_F(Engine, CleanEventIsDetectedRelocatedAndOpened)
{
    start();
    std::vector<MyPick> picks = eventPicks(T0);
    std::vector<std::string> errors = feed(picks);

    // The candidate search finds nothing until the eighth pick; the later
    // picks join the open event without a search.
    for (size_t n = 0; n < errors.size(); ++n) EXPECT_EQ(errors[n], n == 7 ? closingLines : "") << "pick " << n;

    std::string writerErrors;
    std::vector<Block> open = parseEvents(openEvents(&writerErrors));
    EXPECT_EQ(writerErrors, "writing an event\n");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].header[10], "12");
    EXPECT_NEAR(std::stod(open[0].header[0]), T0, 0.3);
    EXPECT_NEAR(std::stod(open[0].header[9]), -10.0, 2.0);
    // The candidate's picks keep the pick file's hint; the picks that
    // joined the open event carry the one it gave them.
    for (size_t n = 0; n < open[0].picks.size(); ++n) {
        const auto& p = open[0].picks[n];
        EXPECT_EQ(p[0], picks[n].stationCode);
        EXPECT_LT(std::fabs(std::stod(p[2])), 0.3) << p[0];
        EXPECT_EQ(p[5], n < 8 ? "Pg" : "P") << p[0];
    }
    EXPECT_EQ(readFile("events.txt"), "");
}

TEST_F(Engine, EventIsFinishedOnlyPastTheCutoff)
{
    start();
    std::vector<MyPick> picks = eventPicks(T0);
    feed(picks);
    double earliest = picks.front().pickTime;

    EXPECT_EQ(feedOne(pickAt("ST01", earliest + 120.0)), "");
    EXPECT_EQ(readFile("events.txt"), "");

    // An earlier pick never finishes it either.
    EXPECT_EQ(feedOne(pickAt("ST02", earliest - 500.0)), "");
    EXPECT_EQ(readFile("events.txt"), "");

    EXPECT_EQ(feedOne(pickAt("ST01", earliest + 120.001)), "writing an event\n");
    std::vector<Block> written = parseEvents(readFile("events.txt"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].header[10], "12");
    EXPECT_EQ(written[0].picks.size(), 12u);
    EXPECT_EQ(openEvents(), "No events found\n");
}

TEST_F(Engine, PickJoinsTheEarlierOfTwoOpenEvents)
{
    start();
    // Two events at one place, 3 s apart: neither takes the other's picks.
    feed(eventPicks(T0, {"ST07"}));
    feed(eventPicks(T0 + 3.0, {"ST07"}));
    std::vector<Block> open = parseEvents(openEvents());
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].picks.size(), 11u);
    EXPECT_EQ(open[1].picks.size(), 11u);

    // Half-way between the two: both would take it.
    EXPECT_EQ(feedOne(pickAt("ST07", arrival("ST07", T0) + 1.5)), "");
    open = parseEvents(openEvents());
    ASSERT_EQ(open.size(), 2u);
    std::vector<std::string> first = codesOf(open[0]);
    std::vector<std::string> second = codesOf(open[1]);
    EXPECT_EQ(std::count(first.begin(), first.end(), "ST07"), 1);
    EXPECT_EQ(std::count(second.begin(), second.end(), "ST07"), 0);
    EXPECT_NEAR(std::stod(open[0].header[0]), T0, 1.0);
}

TEST_F(Engine, CutNewPickTakesTheGridRoadWithItsOwnHint)
{
    start();
    std::vector<MyPick> picks = eventPicks(T0, {"ST07"});
    feed(picks);
    auto st03 = std::find_if(picks.begin(), picks.end(), [](const MyPick& p) { return p.stationCode == "ST03"; });
    ASSERT_NE(st03, picks.end());

    // The engine takes the pick 1.6 s late; the locator sees it 2.2 s late
    // and ST03's pick 3.5 s early, and cuts both.
    shiftedCloser = positions.at("ST07");
    shiftedFurther = positions.at("ST03");
    kestrumObj->tt1d = ttShifted;
    double late = arrival("ST07", T0) + 1.6;
    EXPECT_EQ(feedOne(pickAt("ST07", late, "Pn")), "");
    kestrumObj->tt1d = ttStraight;

    std::vector<Block> open = parseEvents(openEvents());
    ASSERT_EQ(open.size(), 1u);
    std::vector<std::string> codes = codesOf(open[0]);
    EXPECT_EQ(codes.size(), 10u);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "ST07"), 0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "ST03"), 0);

    finish();
    std::string st03Hint = st03 - picks.begin() < 8 ? "Pg" : "P";
    EXPECT_EQ(readFile("unusedpicks.txt"),
              "ST03 " + fixed3(st03->pickTime) + " (" + st03Hint + ")\nST07 " + fixed3(late) + " (Pn)\n");
}

TEST_F(Engine, FailedRelocationDropsTheEventUnwritten)
{
    start();
    std::vector<MyPick> picks = eventPicks(T0, {"ST07"});
    feed(picks);

    kestrumObj->tt1d = ttFarAway;
    MyPick extra = pickAt("ST07", arrival("ST07", T0) + 0.1, "Pn");
    std::string errors = feedOne(extra);
    kestrumObj->tt1d = ttStraight;

    // Back in the grid the picks form candidates again, which fail the same
    // way, so the search still closes.
    EXPECT_EQ(errors, closingLines);
    EXPECT_EQ(openEvents(), "No events found\n");
    finish();
    EXPECT_EQ(readFile("events.txt"), "");

    // Every pick once, in the order it reached the engine; the event's
    // picks carry the hint it gave them.
    std::string expected;
    for (size_t n = 0; n < picks.size(); ++n)
        expected += picks[n].stationCode + " " + fixed3(picks[n].pickTime) + (n < 8 ? " (Pg)\n" : " (P)\n");
    expected += "ST07 " + fixed3(extra.pickTime) + " (Pn)\n";
    EXPECT_EQ(readFile("unusedpicks.txt"), expected);
}

TEST_F(Engine, ReturnedPicksOlderThanTheWindowLeaveAtOnce)
{
    // An early epoch keeps the single-precision cut-off close to exact.
    const double early = 100000.0;
    param.stackWindow = 5.0f;
    start();
    std::vector<MyPick> picks = eventPicks(early, {"ST01"});
    feed(picks);
    ASSERT_EQ(parseEvents(openEvents()).size(), 1u);

    // The event's failure returns its picks to the grid before the new pick
    // ages it, so the picks more than 5 s older than the new one leave and
    // the rest are too few for a candidate.
    kestrumObj->tt1d = ttFarAway;
    MyPick last = pickAt("ST01", arrival("ST01", early) + 0.1);
    EXPECT_EQ(feedOne(last), "");
    kestrumObj->tt1d = ttStraight;
    EXPECT_EQ(openEvents(), "No events found\n");

    finish();
    std::vector<std::string> lines = splitLines(readFile("unusedpicks.txt"));
    ASSERT_EQ(lines.size(), picks.size() + 1);
    EXPECT_EQ(lines.back(), "ST01 " + fixed3(last.pickTime) + " (P)");
}

TEST_F(Engine, FailedRelocationDuringGrowthRestoresTheEvent)
{
    start();
    std::vector<MyPick> picks = eventPicks(T0);
    picks.resize(8);
    // A second pick of ST05 falls into the same candidate; the cut to one
    // pick per station leaves it to the growth, whose relocation fails.
    ASSERT_EQ(picks[1].stationCode, "ST05");
    MyPick repeat = pickAt("ST05", picks[1].pickTime + 0.3, "Pg");
    picks.insert(picks.begin() + 2, repeat);

    poisoned = false;
    lastReceiver = Position();
    kestrumObj->tt1d = ttFailsOnRepeat;
    std::vector<std::string> errors = feed(picks);
    kestrumObj->tt1d = ttStraight;
    EXPECT_TRUE(poisoned);
    EXPECT_EQ(errors.back(), closingLines);

    std::vector<Block> open = parseEvents(openEvents());
    ASSERT_EQ(open.size(), 1u);
    std::vector<std::string> codes = codesOf(open[0]);
    EXPECT_EQ(codes.size(), 8u);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "ST05"), 1);
    for (const auto& p : open[0].picks) {
        EXPECT_LT(std::fabs(std::stod(p[2])), 0.3) << p[0];
        EXPECT_EQ(p[5], "Pg") << "no pick joined the event";
    }
    EXPECT_NEAR(std::stod(open[0].header[0]), T0, 0.3);

    finish();
    EXPECT_EQ(readFile("unusedpicks.txt"), "ST05 " + fixed3(repeat.pickTime) + " (Pg)\n");
}

TEST_F(Engine, AgedPicksLeaveOnceEachInIndexOrder)
{
    // T is an even multiple of 128 s, so the cut-off of a pick at T + 300 s
    // (T + 210 s) is held as T + 256 s.
    const double T = 1073741824.0 + 128.0 * 2000.0;
    start();
    EXPECT_EQ(feedOne(pickAt("ST01", T + 10.0, "P")), "");
    EXPECT_EQ(feedOne(pickAt("ST05", T + 5.0, "Pg")), "");
    EXPECT_EQ(feedOne(pickAt("XXX", T + 6.0)),
              "Querl::lookupStationPosition: unknown station code 'XXX' found in pick\n"
              "Stack::addPick: unknown station code 'XXX' found in test pick\n");
    EXPECT_EQ(feedOne(pickAt("ST09", T + 250.0, "S")), "");
    EXPECT_EQ(feedOne(pickAt("ST12", T + 300.0, "?")), "");
    finish();
    EXPECT_EQ(readFile("unusedpicks.txt"), "ST01 " + fixed3(T + 10.0) + " (P)\nST05 " + fixed3(T + 5.0) +
                                               " (Pg)\nST09 " + fixed3(T + 250.0) + " (S)\nST12 " +
                                               fixed3(T + 300.0) + " (?)\n");
}

TEST_F(Engine, TidyWithEmptyGridWritesNothing)
{
    start();
    EXPECT_TRUE(querl->tidy());
    EXPECT_EQ(openEvents(), "No events found\n");
    querl.reset();
    EXPECT_EQ(readFile("unusedpicks.txt"), "");
}

TEST_F(Engine, PickFinishesAnOldEventBeforeItIsOffered)
{
    // The new pick fits the old event as an S of ST01 and the younger event
    // as its P; it finishes the old one first, so the younger one gets it.
    param.eventCutoff = 14.0f;
    start();
    std::vector<MyPick> old = eventPicks(T0);
    feed(old);
    double sOfOld = T0 + 1.78 * (arrival("ST01", T0) - T0);
    double delay = sOfOld - arrival("ST01", T0);
    std::vector<MyPick> young = eventPicks(T0 + delay);
    young.resize(8);
    feed(young);
    ASSERT_EQ(parseEvents(openEvents()).size(), 2u);
    ASSERT_EQ(readFile("events.txt"), "");

    EXPECT_EQ(feedOne(pickAt("ST01", sOfOld, "Pn")), "writing an event\n");
    std::vector<Block> written = parseEvents(readFile("events.txt"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].picks.size(), 12u);
    std::vector<Block> open = parseEvents(openEvents());
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].picks.size(), 9u);
    EXPECT_EQ(open[0].picks.back()[0], "ST01");
    EXPECT_EQ(open[0].picks.back()[5], "P");
}

TEST_F(Engine, KeptPickNeitherAgesTheGridNorSearchesIt)
{
    const double early = 100000.0;
    param.stackWindow = 20.0f;
    start();
    std::vector<MyPick> picks = eventPicks(early, {"ST07"});
    feed(picks);
    auto st03 = std::find_if(picks.begin(), picks.end(), [](const MyPick& p) { return p.stationCode == "ST03"; });
    ASSERT_NE(st03, picks.end());

    // Eight picks of an earlier event wait in the grid: the locator cannot
    // place them now, but could once it sees the true stations again.
    std::vector<MyPick> waiting = eventPicks(early - 30.0);
    waiting.resize(8);
    kestrumObj->tt1d = ttFarAway;
    EXPECT_EQ(feed(waiting).back(), closingLines);

    // The open event keeps the new pick and cuts ST03. Neither an age-out
    // (which would take the waiting picks, 20 s older) nor a search (which
    // would open their event) may follow.
    shiftedCloser = Position(-1000.0f, -1000.0f, -1000.0f);
    shiftedFurther = positions.at("ST03");
    kestrumObj->tt1d = ttShifted;
    EXPECT_EQ(feedOne(pickAt("ST07", arrival("ST07", early) + 0.1)), "");
    kestrumObj->tt1d = ttStraight;

    std::vector<Block> open = parseEvents(openEvents());
    ASSERT_EQ(open.size(), 1u);
    std::vector<std::string> codes = codesOf(open[0]);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "ST07"), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "ST03"), 0);

    // One batch at the end, in index order: ST03 came before the waiting
    // picks.
    finish();
    std::string expected = "ST03 " + fixed3(st03->pickTime) + " (P)\n";
    for (const MyPick& p : waiting) expected += p.stationCode + " " + fixed3(p.pickTime) + " (Pg)\n";
    EXPECT_EQ(readFile("unusedpicks.txt"), expected);
}

TEST_F(Engine, CandidateCutBelowThresholdIsDroppedUnrelocated)
{
    start();
    std::vector<MyPick> picks = eventPicks(T0);
    feed(std::vector<MyPick>(picks.begin(), picks.begin() + 7));

    // Eight picks, but two of one station: the cut leaves seven, so no
    // candidate reaches the locator and the grid keeps every pick.
    ASSERT_EQ(picks[1].stationCode, "ST05");
    MyPick repeat = pickAt("ST05", picks[1].pickTime + 0.3, "Pg");
    {
        CaptureFd out(1);
        CaptureFd err(2);
        querl->addPick(repeat);
        EXPECT_EQ(err.release(), closingLines);
        EXPECT_EQ(out.release(), "") << "no locator run";
    }
    EXPECT_EQ(openEvents(), "No events found\n");

    EXPECT_EQ(feedOne(picks[7]), closingLines);
    std::vector<Block> open = parseEvents(openEvents());
    ASSERT_EQ(open.size(), 1u);
    // The later ST05 pick fits the event as well and joins it in the growth.
    std::vector<std::string> codes = codesOf(open[0]);
    EXPECT_EQ(codes.size(), 9u);
    for (size_t n = 0; n < 8; ++n)
        EXPECT_EQ(std::count(codes.begin(), codes.end(), picks[n].stationCode), n == 1 ? 2 : 1)
            << picks[n].stationCode;
}

// The checked engine checks the whole grid before each pick and before the
// final emptying, so that a run that breaks the grid stops where it breaks.
TEST_F(Engine, ChecksTheGridBeforeEachPickAndBeforeTidying)
{
#ifndef QUERL_CHECKS
    GTEST_SKIP() << "the grid check is compiled only when QUERL_CHECKS is defined";
#endif
    start();
    unsigned long checks = Stack::checksRun();
    for (const MyPick& pick : {pickAt("ST01", T0), pickAt("ST02", T0 + 1.0)}) {
        querl->addPick(pick);
        EXPECT_GT(Stack::checksRun(), checks);
        checks = Stack::checksRun();
    }
    querl->tidy();
    EXPECT_GT(Stack::checksRun(), checks);
}
