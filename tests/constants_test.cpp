#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <sys/stat.h>

#include "querl/constants.h"
#include "test_support.h"

namespace {

struct Import {
    bool ok;
    std::string err;
};

Import importText(Constants& c, const std::string& text)
{
    writeFile("params.txt", text);
    CaptureFd err(2);
    bool ok = c.import("querl", "params.txt");
    return {ok, err.release()};
}

}

TEST(Constants, Defaults)
{
    Constants c;
    EXPECT_EQ(c.stackSpacing, 40.0f);
    EXPECT_EQ(c.stackDepth, 300.0f);
    EXPECT_EQ(c.stackWindow, 90.0f);
    EXPECT_EQ(c.associationThreshold, 2.0f);
    EXPECT_EQ(c.eventThreshold, 8u);
    EXPECT_EQ(c.pEventWindow, 60.0f);
    EXPECT_EQ(c.sEventWindow, 90.0f);
    EXPECT_EQ(c.pToSVelocityRatio, 1.78f);
    EXPECT_EQ(c.eventCutoff, 120.0f);
    EXPECT_EQ(c.pPickResidualCutoff, 2.0f);
    EXPECT_EQ(c.sPickResidualCutoff, 3.0f);
    EXPECT_EQ(c.eventFilename, "events.txt");
    EXPECT_EQ(c.unusedPickFilename, "unusedpicks.txt");
    EXPECT_EQ(c.networkConfigFilename, "info.dat");
    EXPECT_EQ(c.velmodFilename, "velmod.hdr");
    EXPECT_EQ(c.hypo71Filename, "hypo71pc");
    EXPECT_EQ(c.latencyFilename, "latency_error.txt");
    EXPECT_EQ(c.latencyValue, 0.1f);
    EXPECT_EQ(c.maxPRes, 2.0f);
    EXPECT_EQ(c.maxSRes, 3.0f);
    EXPECT_EQ(c.maxResOff, 40.0f);
    EXPECT_EQ(c.maxSpickDiff, 100.0f);
    EXPECT_EQ(c.maxCorrLength, 40.0f);
    EXPECT_EQ(c.depthStart, 10.0f);
    EXPECT_EQ(c.depthStep, 10.0f);
    EXPECT_EQ(c.maxDepthTry, 12);
    EXPECT_EQ(c.minAreaLong, FLT_MAX);
    EXPECT_EQ(c.maxAreaLong, -FLT_MAX);
    EXPECT_EQ(c.minAreaLat, FLT_MAX);
    EXPECT_EQ(c.maxAreaLat, -FLT_MAX);
}

TEST(Constants, EmptyAndCommentFilesKeepDefaults)
{
    ScratchDir dir;
    for (const char* text : {"", "# a comment\n\n   \n#stackSpacing: 3\n\t\r\n"}) {
        Constants c;
        Import r = importText(c, text);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(c.stackSpacing, 40.0f);
    }
}

TEST(Constants, NumericRecords)
{
    ScratchDir dir;
    struct Case {
        const char* record;
        float spacing;
    } cases[] = {
        {"STACKSPACING: 20", 20.0f},
        {"stackspacing:20", 20.0f},
        {"stack Spacing : 20", 20.0f},
        {"stackSpacing: 4 0.5", 40.5f},
        {"stackSpacing: 40 # km", 40.0f},
        {"stackSpacing: abc", 0.0f},
        {"stackSpacing:", 0.0f},
        {"stackSpacing: 2.5e1\r", 25.0f},
        {"stackSpacing: 1\nstackSpacing: 2", 2.0f},
    };
    for (const Case& tc : cases) {
        Constants c;
        Import r = importText(c, std::string(tc.record) + "\n");
        EXPECT_TRUE(r.ok) << tc.record;
        EXPECT_EQ(c.stackSpacing, tc.spacing) << tc.record;
    }
}

TEST(Constants, IntegerAndTextRecords)
{
    ScratchDir dir;
    Constants c;
    Import r = importText(c,
                          "eventThreshold: 7.9\nmaxDepthTry: -3\neventFilename: ev.txt # out\n"
                          "unusedPickFilename: a:b.txt\nlatencyFilename:\nnetworkConfigFilename: Stations.DAT\n"
                          "maxAreaLat: 5\nmaxAreaLong: 6\nhypo71Filename: h\nvelmodFilename: v\n");
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_EQ(c.eventThreshold, 7u);
    EXPECT_EQ(c.maxDepthTry, -3);
    EXPECT_EQ(c.eventFilename, "ev.txt#out");
    EXPECT_EQ(c.unusedPickFilename, "a:b.txt");
    EXPECT_EQ(c.latencyFilename, "");
    EXPECT_EQ(c.networkConfigFilename, "Stations.DAT");
    EXPECT_EQ(c.maxAreaLat, 5.0f);
    EXPECT_EQ(c.maxAreaLong, 6.0f);
    EXPECT_EQ(c.minAreaLat, FLT_MAX);
    EXPECT_EQ(c.minAreaLong, FLT_MAX);
    EXPECT_EQ(c.hypo71Filename, "h");
    EXPECT_EQ(c.velmodFilename, "v");

    Constants w;
    EXPECT_TRUE(importText(w, "eventThreshold: -1\n").ok);
    EXPECT_EQ(w.eventThreshold, 4294967295u);

    Constants e;
    EXPECT_TRUE(importText(e, "eventThreshold:\nmaxDepthTry: \t\n").ok);
    EXPECT_EQ(e.eventThreshold, 0u);
    EXPECT_EQ(e.maxDepthTry, 0);
}

TEST(Constants, EveryKeySetsOnlyItsOwnMember)
{
    ScratchDir dir;
    Constants c;
    EXPECT_TRUE(importText(c,
                           "stackDepth:1\nstackWindow:2\nassociationThreshold:3\npEventWindow:4\n"
                           "sEventWindow:5\npToSVelocityRatio:6\neventCutoff:7\npPickResidualCutoff:8\n"
                           "sPickResidualCutoff:9\nlatencyValue:10\nmaxPRes:11\nmaxSRes:12\nmaxResOff:13\n"
                           "maxSpickDiff:14\nmaxCorrLength:15\ndepthStart:16\ndepthStep:17\n"
                           "minAreaLong:18\nminAreaLat:19\n")
                    .ok);
    float got[] = {c.stackDepth,   c.stackWindow, c.associationThreshold, c.pEventWindow,
                   c.sEventWindow, c.pToSVelocityRatio, c.eventCutoff,    c.pPickResidualCutoff,
                   c.sPickResidualCutoff, c.latencyValue, c.maxPRes,      c.maxSRes,
                   c.maxResOff,    c.maxSpickDiff, c.maxCorrLength,       c.depthStart,
                   c.depthStep,    c.minAreaLong, c.minAreaLat};
    for (int i = 0; i < 19; ++i) EXPECT_EQ(got[i], static_cast<float>(i + 1)) << i;
    EXPECT_EQ(c.stackSpacing, 40.0f);
    EXPECT_EQ(c.maxAreaLong, -FLT_MAX);
}

TEST(Constants, Failures)
{
    ScratchDir dir;
    struct Case {
        const char* name;
        std::string text;
        std::string err;
    } cases[] = {
        {"no colon", "stackSpacing: 20\nstackDepth 7\nstackWindow: 1\n",
         "querl: unable to parse record 'stackDepth 7\n'\n"},
        {"indented comment without colon", " # note\n", "querl: unable to parse record ' # note\n'\n"},
        {"indented comment with colon", "\t# note: x\n", "querl: problem assigning parameter '#note'\n"},
        {"unknown key", "Foo Bar: 1\n", "querl: problem assigning parameter 'FooBar'\n"},
        {"last line without newline", "stackSpacing: 20\nfoo", "querl: unable to parse record 'foo'\n"},
    };
    for (const Case& tc : cases) {
        Constants c;
        Import r = importText(c, tc.text);
        EXPECT_FALSE(r.ok) << tc.name;
        EXPECT_EQ(r.err, tc.err) << tc.name;
    }
    // Records before the bad one stay applied, those after it are not read.
    Constants c;
    importText(c, cases[0].text);
    EXPECT_EQ(c.stackSpacing, 20.0f);
    EXPECT_EQ(c.stackWindow, 90.0f);
}

TEST(Constants, LongLineIsReadInPieces)
{
    ScratchDir dir;
    Constants ok;
    Import r = importText(ok, "eventFilename:" + std::string(240, 'a') + "stackDepth:7\n");
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_EQ(ok.eventFilename, std::string(240, 'a'));
    EXPECT_EQ(ok.stackDepth, 7.0f);

    Constants bad;
    Import b = importText(bad, "eventFilename:" + std::string(300, 'a') + "\n");
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.err, "querl: unable to parse record '" + std::string(60, 'a') + "\n'\n");
}

TEST(Constants, MissingFile)
{
    ScratchDir dir;
    Constants c;
    CaptureFd err(2);
    EXPECT_FALSE(c.import("prog", "none.txt"));
    EXPECT_EQ(err.release(), "prog: cannot open parameter file 'none.txt'\n");
}

TEST(Constants, ReadErrorFailsWithAMessage)
{
    ScratchDir dir;
    mkdir("params.d", 0755);
    Constants c;
    CaptureFd err(2);
    EXPECT_FALSE(c.import("querl", "params.d"));
    EXPECT_EQ(err.release(), "querl: error reading parameter file 'params.d': Is a directory\n");
    EXPECT_EQ(c.stackSpacing, 40.0f);
}
