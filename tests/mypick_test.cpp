/*
 * Tests the pick and station value types and the station-file reader. The pick tests cover
 * defaults, the six-argument constructor, equality and ordering, the S-phase check, origin time,
 * and each text form. The reader tests write an info file with writeFile inside a ScratchDir and
 * call inputStations on it. Where messages matter, CaptureFd(2) collects what was written to
 * descriptor 2, and release() returns it for an exact comparison. The reader is checked for
 * sorting, dropping duplicate codes, line-end handling, range and number checks, token counts, and
 * failure to open or read.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <list>
#include <sys/stat.h>
#include <sstream>
#include <string>

#include "querl/mypick.h"
#include "querl/mystation.h"
#include "test_support.h"

// -9999 marks every unset number, in int, float and double alike. The phase hint starts as "P",
// but the original hint starts empty. The three polarity constants are pinned to 0, 1 and 2.
TEST(MyPick, Defaults)
{
    MyPick p;
    EXPECT_EQ(p.stationCode, "");
    EXPECT_EQ(p.phaseHint, "P");
    EXPECT_EQ(p.methodID, "");
    EXPECT_EQ(p.polarity, POLARITY_UNDECIDABLE);
    EXPECT_EQ(p.weight, -9999);
    EXPECT_EQ(p.index, -9999);
    EXPECT_EQ(p.pickTime, -9999.0);
    EXPECT_EQ(p.originTime, -9999.0);
    EXPECT_EQ(p.timeResidual, -9999.0f);
    EXPECT_EQ(p.relocatedWeight, -9999.0f);
    EXPECT_EQ(p.distance, -9999.0f);
    EXPECT_EQ(p.azimuth, -9999.0f);
    EXPECT_EQ(p.originalPhaseHint, "");
    EXPECT_FALSE(p.isSPhase());
    EXPECT_EQ(POLARITY_POSITIVE, 0);
    EXPECT_EQ(POLARITY_NEGATIVE, 1);
    EXPECT_EQ(POLARITY_UNDECIDABLE, 2);
}

// The third argument goes to originalPhaseHint while phaseHint keeps its default "P". So a pick
// built with hint "S" still reports isSPhase() as false.
TEST(MyPick, SixArgumentConstructorKeepsHintAside)
{
    MyPick p("ABC", 1000.5, "S", "Z", POLARITY_POSITIVE, 3);
    EXPECT_EQ(p.stationCode, "ABC");
    EXPECT_EQ(p.pickTime, 1000.5);
    EXPECT_EQ(p.phaseHint, "P");
    EXPECT_EQ(p.originalPhaseHint, "S");
    EXPECT_EQ(p.methodID, "Z");
    EXPECT_EQ(p.polarity, POLARITY_POSITIVE);
    EXPECT_EQ(p.weight, 3);
    EXPECT_EQ(p.originTime, -9999.0);
    EXPECT_FALSE(p.isSPhase());
}

// Equality looks at index alone: a and b differ in station, time, phase and polarity yet compare
// equal once both have index 7. Ordering follows pick time: a (10) is less than b (20). a and c
// share time 10, so neither is less, even though their indexes differ. comparePickOriginLT orders
// by originTime and is strict, so a pick is never less than itself.
TEST(MyPick, IdentityAndOrder)
{
    MyPick a("A", 10, "P", "m", POLARITY_POSITIVE, 1);
    MyPick b("B", 20, "S", "n", POLARITY_NEGATIVE, 2);
    a.index = b.index = 7;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    MyPick c = a;
    c.index = 8;
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(a != c);

    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < c);
    a.originTime = 5;
    b.originTime = 4;
    EXPECT_TRUE(comparePickOriginLT(b, a));
    EXPECT_FALSE(comparePickOriginLT(a, a));
}

// std::list::sort is stable, so equal times keep insertion order. Times 5,3,5,1,3 with indexes 0
// to 4 sort to 1(3), 3(1), 3(4), 5(0), 5(2), which gives "31402".
TEST(MyPick, StablePickTimeSort)
{
    std::list<MyPick> picks;
    double times[] = {5, 3, 5, 1, 3};
    for (int i = 0; i < 5; ++i) {
        MyPick p;
        p.pickTime = times[i];
        p.index = i;
        picks.push_back(p);
    }
    picks.sort();
    std::string order;
    for (const MyPick& p : picks) order += std::to_string(p.index);
    EXPECT_EQ(order, "31402");
}

// Only the exact one-character "S" counts as an S phase. Lower case, a longer name, a trailing
// space and the empty string all fail.
TEST(MyPick, SPhaseIsExactlyS)
{
    for (const char* hint : {"s", "Sg", "S ", "", "P"}) {
        MyPick p;
        p.phaseHint = hint;
        EXPECT_FALSE(p.isSPhase()) << "'" << hint << "'";
    }
    MyPick s;
    s.phaseHint = "S";
    EXPECT_TRUE(s.isSPhase());
}

// setOriginTime subtracts its float argument, widened to double, from pickTime. 12.5 is exact in
// float, so the result is 987.5. 0.1f widens to a value slightly above 0.1, so the result differs
// from 1000.0 - 0.1 in double.
TEST(MyPick, SetOriginTimeWidensTheFloat)
{
    MyPick p;
    p.pickTime = 1000.0;
    p.setOriginTime(12.5f);
    EXPECT_EQ(p.originTime, 987.5);
    p.setOriginTime(0.1f);
    EXPECT_EQ(p.originTime, 1000.0 - static_cast<double>(0.1f));
    EXPECT_NE(p.originTime, 1000.0 - 0.1);
}

// Times are written with three decimals. A default pick has an empty code, so its unused line
// starts with a space. Polarity is written as U, D or _ for positive, negative and undecidable.
// writeMeldra writes code, time, residual, the given float, relocated weight, phase and polarity.
TEST(MyPick, TextForms)
{
    MyPick p;
    p.stationCode = "ABC";
    p.pickTime = 1000.5;
    EXPECT_STREQ(p.writeUnusedString(), "ABC 1000.500");
    EXPECT_STREQ(MyPick().writeUnusedString(), " -9999.000");
    p.polarity = POLARITY_NEGATIVE;
    EXPECT_STREQ(p.writeString(), "ABC 1000.500 P D");

    p.timeResidual = 0.25f;
    p.relocatedWeight = 1.0f;
    std::ostringstream os;
    p.writeMeldra(os, 12.5f);
    EXPECT_EQ(os.str(), "ABC 1000.500 0.250 12.500 1.000 P D");
    // The stream keeps the fixed notation and precision it was given.
    os.str("");
    // Writing 2.0 after writeMeldra shows three fixed decimals.
    os << 2.0;
    EXPECT_EQ(os.str(), "2.000");

    p.polarity = POLARITY_UNDECIDABLE;
    std::ostringstream us;
    p.writeMeldra(us, 12.5f);
    EXPECT_EQ(us.str(), "ABC 1000.500 0.250 12.500 1.000 P _");
    p.polarity = POLARITY_POSITIVE;
    std::ostringstream ps;
    p.writeMeldra(ps, 12.5f);
    EXPECT_EQ(ps.str(), "ABC 1000.500 0.250 12.500 1.000 P U");

    std::ostringstream sh;
    sh << p;
    EXPECT_EQ(sh.str(), "ABC 1000.500 (P)");

    // writeInfo writes to std::cerr with two decimals, so its text is caught from descriptor 2
    // rather than from a stream argument.
    CaptureFd err(2);
    p.writeInfo();
    EXPECT_EQ(err.release(), "ABC 1000.50\n");
    // Puts std::cerr back to default float notation and six digits, so later tests that print to
    // std::cerr are not affected by the format writeInfo used.
    std::cerr.unsetf(std::ios::floatfield);
    std::cerr.precision(6);
}

// Both string forms are cut at 1023 characters. With a 1500-character code nothing of the time
// survives. A 1010-character code leaves room for " 1.000", for 1016 characters in all.
TEST(MyPick, LongCodesAreCutAtTheBuffer)
{
    MyPick p;
    p.stationCode = std::string(1500, 'X');
    p.pickTime = 1.0;
    EXPECT_EQ(std::string(p.writeUnusedString()), std::string(1023, 'X'));
    EXPECT_EQ(std::string(p.writeString()), std::string(1023, 'X'));
    p.stationCode = std::string(1010, 'Y');
    EXPECT_EQ(std::string(p.writeUnusedString()), std::string(1010, 'Y') + " 1.000");
}

// stationCmpLT is a byte-wise lexical order. A prefix sorts before its extensions ("ABC" <
// "ABCD"). Upper case sorts before lower case ("Z" < "a"). A byte above 0x7f sorts after ASCII, so
// bytes compare as unsigned.
TEST(MyStation, DefaultsAndOrder)
{
    MyStation s;
    EXPECT_EQ(s.code(), "");
    EXPECT_EQ(s.latitude(), -9999.0);
    EXPECT_EQ(s.longitude(), -9999.0);
    EXPECT_EQ(s.elevation(), -9999.0);

    auto st = [](const char* code) {
        MyStation m;
        m.setCode(code);
        return m;
    };
    EXPECT_TRUE(stationCmpLT(st("ABC"), st("ABCD")));
    EXPECT_TRUE(stationCmpLT(st("ABCD"), st("ABD")));
    EXPECT_TRUE(stationCmpLT(st("Z"), st("a")));
    EXPECT_TRUE(stationCmpLT(st("a"), st("\xe9")));
    EXPECT_FALSE(stationCmpLT(st("A"), st("A")));
    EXPECT_TRUE(stationCmpEQ(st("A"), st("A")));
}

namespace {

// Builds one sixteen-token info line: seven filler numbers, the code as the eighth token, then
// latitude, longitude and elevation, then five more fillers.
std::string infoLine(const std::string& code, const std::string& lat, const std::string& lon,
                     const std::string& elev)
{
    return "1 2 3 4 5 6 7 " + code + " " + lat + " " + lon + " " + elev + " 12 13 14 15 16";
}

}

// The second line for B (1, 2, 3) is dropped and the first B kept. A tab before a line is skipped,
// "-33.5e0" is read as a number, and the result comes out sorted by code, so A leads although B
// came first in the file.
TEST(InputStations, SortsAndKeepsFirstOfEachCode)
{
    ScratchDir dir;
    writeFile("info.dat", infoLine("B", "45.5", "10.25", "1200") + "\n" + infoLine("A", "46", "11", "0") +
                              "\n" + infoLine("B", "1", "2", "3") + "\n\t" +
                              infoLine("C", "-33.5e0", "151.2", "-5"));
    std::list<MyStation> stations;
    ASSERT_TRUE(inputStations("info.dat", stations, std::cerr));
    ASSERT_EQ(stations.size(), 3u);
    auto it = stations.begin();
    EXPECT_EQ(it->code(), "A");
    EXPECT_EQ(it->elevation(), 0.0);
    ++it;
    EXPECT_EQ(it->code(), "B");
    EXPECT_EQ(it->latitude(), 45.5);
    EXPECT_EQ(it->longitude(), 10.25);
    EXPECT_EQ(it->elevation(), 1200.0);
    ++it;
    EXPECT_EQ(it->code(), "C");
    EXPECT_EQ(it->latitude(), -33.5);
    EXPECT_EQ(it->longitude(), 151.2);
    EXPECT_EQ(it->elevation(), -5.0);
}

// A carriage return before the newline, alone or after a space or tab, is taken as part of the
// line end. Each line therefore keeps sixteen tokens and both stations are read.
TEST(InputStations, CarriageReturnIsPartOfTheLineEnd)
{
    for (const char* end : {"\r\n", " \r\n", "\t\r\n"}) {
        ScratchDir dir;
        writeFile("info.dat", infoLine("A", "1", "2", "3") + end + infoLine("B", "4", "5", "6") + "\r\n");
        std::list<MyStation> stations;
        EXPECT_TRUE(inputStations("info.dat", stations, std::cerr)) << end;
        EXPECT_EQ(stations.size(), 2u) << end;
    }
}

// A typo in a coordinate would otherwise build a grid of gigabytes.
TEST(InputStations, RefusedValues)
{
    struct Case {
        const char* lat;
        const char* lon;
        const char* elev;
        const char* err;
    } cases[] = {
        {"95", "2", "3", "latitude '95' must lie between -90 and 90"},
        {"-90.5", "2", "3", "latitude '-90.5' must lie between -90 and 90"},
        {"nan", "2", "3", "latitude 'nan' must lie between -90 and 90"},
        {"1", "1024", "3", "longitude '1024' must lie between -180 and 360"},
        {"1", "-180.1", "3", "longitude '-180.1' must lie between -180 and 360"},
        {"1", "inf", "3", "longitude 'inf' must lie between -180 and 360"},
        {"1", "2", "2147483648", "elevation '2147483648' must lie between -12000 and 9000"},
        {"1", "2", "-12001", "elevation '-12001' must lie between -12000 and 9000"},
        {"1", "2", "abc", "elevation 'abc' is not a number"},
        {"1", "151.2x", "3", "longitude '151.2x' is not a number"},
        {"45,5", "2", "3", "latitude '45,5' is not a number"},
        {"90", "360", "9000", ""},
        {"-90", "-180", "-12000", ""},
    };
    for (const Case& tc : cases) {
        ScratchDir dir;
        writeFile("info.dat", infoLine("A", "1", "2", "3") + "\n" + infoLine("B", tc.lat, tc.lon, tc.elev) + "\n");
        std::list<MyStation> stations;
        CaptureFd err(2);
        bool ok = inputStations("info.dat", stations, std::cerr);
        std::string expected = *tc.err ? std::string("[Querl] inputStations: 'info.dat' line 2: ") + tc.err + "\n" : "";
        EXPECT_EQ(ok, !*tc.err) << tc.err;
        EXPECT_EQ(err.release(), expected);
    }
}

// An empty file is not an error and adds no stations.
TEST(InputStations, EmptyFileGivesEmptyList)
{
    ScratchDir dir;
    writeFile("info.dat", "");
    std::list<MyStation> stations;
    EXPECT_TRUE(inputStations("info.dat", stations, std::cerr));
    EXPECT_TRUE(stations.empty());
}

// A wrong token count fails with one message that names neither file nor line. kept counts the
// stations already read before the bad line: one when the good line comes first, none when the bad
// line leads. A line holding only a carriage return counts as a bad line. A line long enough to be
// split by the reader fails in the same way and keeps nothing.
TEST(InputStations, BadLinesFail)
{
    const std::string good = infoLine("A", "1", "2", "3") + "\n";
    const std::string msg =
        "[Querl] inputStations: incorrect number of tokens found when reading PDAS info line\n";
    struct Case {
        const char* name;
        std::string content;
        size_t kept;
    } cases[] = {
        {"fifteen tokens", good + "1 2 3 4 5 6 7 B 1 2 3 12 13 14 15\n", 1},
        {"seventeen tokens", good + infoLine("B", "1", "2", "3") + " 17\n", 1},
        {"blank line", "\n" + good, 0},
        {"carriage-return blank line", good + "\r\n", 1},
        {"long line split", infoLine("A", "1", "2", std::string(260, '3')) + "\n", 0},
    };
    for (const Case& tc : cases) {
        ScratchDir dir;
        writeFile("info.dat", tc.content);
        std::list<MyStation> stations;
        CaptureFd err(2);
        EXPECT_FALSE(inputStations("info.dat", stations, std::cerr)) << tc.name;
        EXPECT_EQ(err.release(), msg) << tc.name;
        EXPECT_EQ(stations.size(), tc.kept) << tc.name;
    }
}

// A missing file is reported with its name as "cannot open", with no line number.
TEST(InputStations, MissingFile)
{
    ScratchDir dir;
    std::list<MyStation> stations;
    CaptureFd err(2);
    EXPECT_FALSE(inputStations("nothere.dat", stations, std::cerr));
    EXPECT_EQ(err.release(), "[Querl] inputStations: cannot open 'nothere.dat'\n");
}

// Stations already in the list join the sort and the duplicate check. The listed C, with elevation
// 99, stays and the file's C is dropped. The file's A sorts ahead of it.
TEST(InputStations, SortsTogetherWithTheStationsAlreadyListed)
{
    ScratchDir dir;
    writeFile("info.dat", infoLine("C", "1", "2", "3") + "\n" + infoLine("A", "4", "5", "6") + "\n");
    std::list<MyStation> stations(1);
    stations.front().setCode("C");
    stations.front().setElevation(99.0);
    ASSERT_TRUE(inputStations("info.dat", stations, std::cerr));
    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations.front().code(), "A");
    EXPECT_EQ(stations.back().code(), "C");
    EXPECT_EQ(stations.back().elevation(), 99.0);
}

// A directory stands in the file's place. The test expects the read-error message, not the
// cannot-open one.
TEST(InputStations, ReadErrorFailsWithAMessage)
{
    ScratchDir dir;
    mkdir("info.dat", 0755);
    std::list<MyStation> stations;
    CaptureFd err(2);
    EXPECT_FALSE(inputStations("info.dat", stations, std::cerr));
    EXPECT_EQ(err.release(), "[Querl] inputStations: error reading 'info.dat'\n");
}
