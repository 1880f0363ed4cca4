/*
 * Exercises the Hypo71 locator's start-up and tear-down: the station table loaded from info.dat
 * into the process-wide aevent, the padding of station codes, rejection of malformed lines, the
 * log's time stamp, and what locate and clean do on an empty or already cleaned table. Each test
 * writes its table, calls initialise, then inspects aevent or captured standard error. The
 * fixture's TearDown calls clean after every test, so the next one starts from an empty table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <sstream>
#include <string>

#include "hypo71.h"
#include "hypo71_support.h"
#include "test_support.h"

namespace {

// The locator's table and log are process-wide: every test leaves them clean.
class Hypo71Setup : public ::testing::Test {
protected:
    // Runs even when an ASSERT ended the test early. Standard error is silenced because clean on a
    // table that is already clean prints a warning, as CleanTwiceWarnsTheSecondTime shows.
    void TearDown() override
    {
        CaptureFd quiet(2);
        Hypo71::clean();
    }
    ScratchDir dir;
    // Outlives the locator's use of it, which ends at clean.
    std::ostringstream written;
};

TEST_F(Hypo71Setup, LoadsTableInFileOrderWithPaddedCodes)
{
    // Seven lines: codes of one to five and ten characters, a negative elevation, and the code AB
    // a second time.
    writeFile("info.dat", infoLine("A", "-33.5", "151.25", "1234.9") + infoLine("AB", "40", "-120", "-5.7") +
                              infoLine("ABC", "1", "2", "3") + infoLine("ABCD", "4", "5", "6") +
                              infoLine("ABCDE", "7", "8", "9") + infoLine("ABCDEFGHIJ", "0", "0", "0") +
                              infoLine("AB", "10.5", "11.5", "12.5"));
    ASSERT_TRUE(Hypo71::initialise(stderr));

    ASSERT_EQ(aevent.no_traces, 7);
    // Codes under four characters are padded with underscores to four, and longer ones stay whole.
    // The duplicate AB is a separate entry, not merged.
    const char* codes[] = {"A___", "AB__", "ABC_", "ABCD", "ABCDE", "ABCDEFGHIJ", "AB__"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(aevent.tr_array[i].stat_code, codes[i]) << i;
        EXPECT_EQ(aevent.tr_array[i].use_location, 0);
        EXPECT_EQ(aevent.tr_array[i].use_spick, 0);
        EXPECT_EQ(aevent.tr_array[i].pcomp, nullptr);
    }
    EXPECT_FLOAT_EQ(aevent.tr_array[0].lat, -33.5f);
    EXPECT_FLOAT_EQ(aevent.tr_array[0].lon, 151.25f);
    EXPECT_FLOAT_EQ(aevent.tr_array[0].elav, 1234.9f);
    // Entry 6 carries the second AB line's values, so a later duplicate does not overwrite the
    // first.
    EXPECT_FLOAT_EQ(aevent.tr_array[6].lat, 10.5f);
    EXPECT_FLOAT_EQ(aevent.tr_array[6].elav, 12.5f);
}

TEST_F(Hypo71Setup, MakeStationCodePadsOnlyShortCodes)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {"X", "X___"}, {"XY", "XY__"}, {"XYZ", "XYZ_"}, {"WXYZ", "WXYZ"}, {"VWXYZ", "VWXYZ"}};
    for (const Case& c : cases) {
        // Sixteen zeroed bytes leave room for padding to four plus the terminator, and for the
        // five-character case.
        char code[16] = {};
        strcpy(code, c.in);
        makeStationCode(code);
        EXPECT_STREQ(code, c.out) << c.in;
    }
}

TEST_F(Hypo71Setup, LongLinesAndBadTokenCountsFailTheLoad)
{
    std::string good = infoLine("GOOD", "1", "2", "3");
    // The 35-character good line loses its newline and gains 225 spaces, giving 260 characters
    // with the final newline. The load then fails with the token-count message.
    std::string padded = good.substr(0, good.size() - 1) + std::string(260 - good.size(), ' ') + "\n";
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"blank line", good + "\n" + good},
        {"15 tokens", good + "a b c d e f g X 1 2 3 l m n o\n"},
        {"17 tokens", "a b c d e f g X 1 2 3 l m n o p q\n"},
        {"rest of a long line read as a line", padded},
        {"carriage return is no separator", "a b c d e f g X 1 2 3 l m n o\rp\n"},
    };
    // Every good line has 16 tokens. A blank line, 15 or 17 tokens, or "o\rp" read as one token
    // (leaving 15) all fail.
    for (const Case& c : cases) {
        writeFile("info.dat", c.content);
        CaptureFd err(2);
        EXPECT_FALSE(Hypo71::initialise(stderr)) << c.name;
        EXPECT_EQ(err.release(),
                  "[Hypo71] setupTheAEvent: incorrect number of tokens found when reading PDAS info line\n")
            << c.name;
    }
}

TEST_F(Hypo71Setup, TabsSeparateTokens)
{
    // Tabs and spaces mixed: still 16 tokens, with the code 8th, latitude 9th and longitude 10th.
    writeFile("info.dat", "a\tb c d e f g\tTAB\t1.5\t2.5 3.5 l m n o p\n");
    EXPECT_TRUE(Hypo71::initialise(stderr));
    EXPECT_STREQ(aevent.tr_array[0].stat_code, "TAB_");
    EXPECT_FLOAT_EQ(aevent.tr_array[0].lon, 2.5f);
}

TEST_F(Hypo71Setup, MissingInfoFileFails)
{
    CaptureFd err(2);
    // No info.dat is written here, so the open fails before any parsing.
    EXPECT_FALSE(Hypo71::initialise(stderr));
    EXPECT_EQ(err.release(), "[Hypo71] setupTheAEvent: cannot open 'info.dat'\n");
}

TEST_F(Hypo71Setup, LogStartsWithTimeStampAndEmptyLine)
{
    writeFile("info.dat", infoLine("STA", "1", "2", "3"));
    time_t before = time(nullptr);
    ASSERT_TRUE(Hypo71::initialise(stderr));
    // The stamp is written to the stream when the log is attached after initialise.
    Hypo71::useLog(written, "hypo71.log");
    const std::string log = written.str();
    const std::string prefix = "*** Time stamp: ";
    // 26 characters: the 24-character date matched below, then its newline and an empty line.
    ASSERT_EQ(log.size(), prefix.size() + 26) << log;
    EXPECT_EQ(log.substr(0, prefix.size()), prefix);
    EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
    struct tm stamp = {};
    const char* end = strptime(log.c_str() + prefix.size(), "%a %b %e %H:%M:%S %Y", &stamp);
    ASSERT_NE(end, nullptr) << log;
    EXPECT_EQ(*end, '\n');
    // -1 lets mktime decide daylight saving, so the local-time stamp compares correctly with
    // time().
    stamp.tm_isdst = -1;
    EXPECT_LE(std::abs(difftime(mktime(&stamp), before)), 60.0) << log;
}

TEST_F(Hypo71Setup, EmptyInfoFileGivesEmptyTableThatLocatesNothing)
{
    writeFile("info.dat", "");
    ASSERT_TRUE(Hypo71::initialise(stderr));
    EXPECT_EQ(aevent.no_traces, 0);

    // One default pick is enough, because locate refuses on the empty table before looking at the
    // picks.
    std::list<Hypo71::HypoPick> picks(1);
    Hypo71::Sol sol;
    CaptureFd err(2);
    EXPECT_FALSE(Hypo71().locate(picks, sol));
    EXPECT_EQ(err.release(), "Hypo71::locate: internal station list is NULL or no stations registered\n");
}

TEST_F(Hypo71Setup, CleanTwiceWarnsTheSecondTime)
{
    writeFile("info.dat", infoLine("STA", "1", "2", "3"));
    ASSERT_TRUE(Hypo71::initialise(stderr));
    CaptureFd err(2);
    // The first clean is silent, frees tr_array and zeroes the count.
    EXPECT_TRUE(Hypo71::clean());
    EXPECT_EQ(aevent.tr_array, nullptr);
    EXPECT_EQ(aevent.no_traces, 0);
    EXPECT_EQ(err.release(), "");

    CaptureFd again(2);
    // A second clean still returns true but warns.
    EXPECT_TRUE(Hypo71::clean());
    EXPECT_EQ(again.release(), "[Hypo71] cleanTheAEvent: WARNING: AEvent struct already clean\n");

    std::list<Hypo71::HypoPick> picks;
    Hypo71::Sol sol;
    CaptureFd after(2);
    // After clean, locate reports the same refusal as for an empty table.
    EXPECT_FALSE(Hypo71().locate(picks, sol));
    EXPECT_EQ(after.release(), "Hypo71::locate: internal station list is NULL or no stations registered\n");
}

TEST_F(Hypo71Setup, RecordDefaults)
{
    Hypo71::HypoPick pick;
    EXPECT_EQ(pick.stationCodeStr, "");
    EXPECT_EQ(pick.phaseHintStr, "");
    EXPECT_EQ(pick.polarityStr, "");
    // -9999 marks fields not yet set.
    EXPECT_EQ(pick.importedWeight, -9999);
    EXPECT_FLOAT_EQ(pick.residual, -9999.0f);
    EXPECT_FLOAT_EQ(pick.weight, -9999.0f);
    EXPECT_FALSE(pick.hasRelatedPPick);
}

}
