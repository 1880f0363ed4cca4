/*
 * Exercises Constants::import, which reads 'key: value' records from a parameter file into the
 * Constants members and reports problems on the stream it is given. importText writes the text to
 * params.txt, captures file descriptor 2 while import writes to std::cerr, and returns the result
 * together with everything written there. The cases cover several rules: keys match regardless of
 * case and spaces, values are parsed in set ways, some values are refused with a fixed message,
 * and reading stops after a failure. They also pin the 254-character line limit, the handling of
 * NUL bytes, and the rule that the five file names are still taken after a refused line, but only
 * from a regular file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "querl/constants.h"
#include "test_support.h"

namespace {

struct Import {
    bool ok;
    std::string err;
};

// Each call overwrites params.txt in the current directory; every test that calls it first creates
// a ScratchDir.
Import importText(Constants& c, const std::string& text)
{
    writeFile("params.txt", text);
    CaptureFd err(2);
    bool ok = c.import("querl", "params.txt", std::cerr);
    return {ok, err.release()};
}

}

// The area bounds start inverted, FLT_MAX for the minima and -FLT_MAX for the maxima.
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

// An empty file succeeds silently, and so does one holding only comments, blank lines and
// whitespace-only lines with tab and CR. A '#' in the first column turns even a valid record into
// a comment.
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

// Keys match ignoring case and spaces, and spaces inside a value are dropped, so '4 0.5' reads as
// 40.5. A trailing '# km' after a number is ignored and a CR before the newline is tolerated. A
// key given twice keeps its last value.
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

// Text values lose their spaces but keep a '#' ('ev.txt # out' becomes 'ev.txt#out') and any colon
// after the first. An integer key truncates '7.9' to 7, and maxDepthTry accepts negatives. An
// empty value leaves a text empty and an integer at zero. Setting only the max area bounds leaves
// the min ones at FLT_MAX.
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

    Constants e;
    EXPECT_TRUE(importText(e, "maxDepthTry: \t\n").ok);
    EXPECT_EQ(e.maxDepthTry, 0);
}

// Each refused value would hang the locator or make every run find nothing.
TEST(Constants, RefusedValues)
{
    ScratchDir dir;
    // Non-numbers and empty values fall under the range message, and 1e39 overflows float and
    // counts as not finite. eventThreshold must fit an unsigned 32-bit value. The message names
    // the key in its usual case even when the file writes it in capitals.
    struct Case {
        const char* record;
        const char* reason;
    } cases[] = {
        {"stackSpacing: abc", "stackSpacing 'abc' must be greater than zero"},
        {"stackSpacing:", "stackSpacing '' must be greater than zero"},
        {"stackSpacing: 0", "stackSpacing '0' must be greater than zero"},
        {"stackSpacing: inf", "stackSpacing 'inf' is not a finite number"},
        {"stackDepth: nan", "stackDepth 'nan' is not a finite number"},
        {"pToSVelocityRatio: nan", "pToSVelocityRatio 'nan' is not a finite number"},
        {"pToSVelocityRatio: 1e39", "pToSVelocityRatio '1e39' is not a finite number"},
        {"pToSVelocityRatio: -1.75", "pToSVelocityRatio '-1.75' must be greater than zero"},
        {"eventThreshold: -1", "eventThreshold '-1' must be at least 1"},
        {"eventThreshold: 0", "eventThreshold '0' must be at least 1"},
        {"eventThreshold: many", "eventThreshold 'many' must be at least 1"},
        {"eventThreshold: 4294967296", "eventThreshold '4294967296' must be at most 4294967295"},
        {"stackWindow: -90", "stackWindow '-90' must not be negative"},
        {"associationThreshold: -2", "associationThreshold '-2' must be greater than zero"},
        {"associationThreshold: 0", "associationThreshold '0' must be greater than zero"},
        {"associationThreshold: nan", "associationThreshold 'nan' is not a finite number"},
        {"PPICKRESIDUALCUTOFF: -0.5", "pPickResidualCutoff '-0.5' must be greater than zero"},
        {"pPickResidualCutoff: 0.0", "pPickResidualCutoff '0.0' must be greater than zero"},
        {"pPickResidualCutoff: ", "pPickResidualCutoff '' must be greater than zero"},
        {"latencyValue: nan", "latencyValue 'nan' is not a finite number"},
        {"latencyValue: -0.1", "latencyValue '-0.1' must not be negative"},
        {"maxAreaLat: -inf", "maxAreaLat '-inf' is not a finite number"},
    };
    for (const Case& tc : cases) {
        Constants c;
        Import r = importText(c, std::string("# network A\n") + tc.record + "\nstackDepth: 7\n");
        EXPECT_FALSE(r.ok) << tc.record;
        EXPECT_EQ(r.err, std::string("querl: parameter file 'params.txt' line 2: ") + tc.reason + "\n");
        EXPECT_EQ(c.stackDepth, 300.0f) << tc.record;
    }
}

TEST(Constants, UnusualValuesAreKept)
{
    ScratchDir dir;
    Constants c;
    Import r = importText(c,
                          "eventCutoff: -5\nstackDepth: -3\nsPickResidualCutoff: -1\nstackWindow: 0\n"
                          "latencyValue: 0\neventThreshold: 4294967295\nminAreaLong: 3.4028235e38\n");
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_EQ(c.eventCutoff, -5.0f);
    EXPECT_EQ(c.stackDepth, -3.0f);
    EXPECT_EQ(c.sPickResidualCutoff, -1.0f);
    EXPECT_EQ(c.stackWindow, 0.0f);
    EXPECT_EQ(c.eventThreshold, 4294967295u);
    EXPECT_EQ(c.minAreaLong, FLT_MAX);
}

// A file that writes every built-in default out must read back unchanged.
TEST(Constants, DefaultsPassTheirOwnChecks)
{
    ScratchDir dir;
    const Constants d;
    struct Number {
        const char* key;
        float Constants::*member;
    } numbers[] = {
        {"stackSpacing", &Constants::stackSpacing}, {"stackDepth", &Constants::stackDepth},
        {"stackWindow", &Constants::stackWindow}, {"associationThreshold", &Constants::associationThreshold},
        {"pEventWindow", &Constants::pEventWindow}, {"sEventWindow", &Constants::sEventWindow},
        {"pToSVelocityRatio", &Constants::pToSVelocityRatio}, {"eventCutoff", &Constants::eventCutoff},
        {"pPickResidualCutoff", &Constants::pPickResidualCutoff},
        {"sPickResidualCutoff", &Constants::sPickResidualCutoff}, {"latencyValue", &Constants::latencyValue},
        {"maxPRes", &Constants::maxPRes}, {"maxSRes", &Constants::maxSRes}, {"maxResOff", &Constants::maxResOff},
        {"maxSpickDiff", &Constants::maxSpickDiff}, {"maxCorrLength", &Constants::maxCorrLength},
        {"depthStart", &Constants::depthStart}, {"depthStep", &Constants::depthStep},
        {"minAreaLong", &Constants::minAreaLong}, {"maxAreaLong", &Constants::maxAreaLong},
        {"minAreaLat", &Constants::minAreaLat}, {"maxAreaLat", &Constants::maxAreaLat},
    };
    std::string text = "eventThreshold: " + std::to_string(d.eventThreshold) + "\n";
    for (const Number& n : numbers) {
        char value[64];
        // '%.9g' prints enough significant digits to bring any float back exactly; FLT_MAX prints
        // as 3.40282347e+38, so the area bounds' defaults must reread equal and pass the
        // finiteness check.
        snprintf(value, sizeof value, "%.9g", static_cast<double>(d.*n.member));
        text += std::string(n.key) + ": " + value + "\n";
    }
    Constants c;
    Import r = importText(c, text);
    EXPECT_TRUE(r.ok) << r.err;
    for (const Number& n : numbers) EXPECT_EQ(c.*n.member, d.*n.member) << n.key;
    EXPECT_EQ(c.eventThreshold, d.eventThreshold);
}

// Nineteen keys get the values 1 to 19 in order, so a key writing into the wrong member shows up
// as a wrong number. stackSpacing and maxAreaLong are left out of the file and must keep their
// defaults.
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
    // Only a '#' in the first column marks a comment, so an indented one is parsed as a record: it
    // fails for lack of a colon or as the unknown key '#note'. Unknown keys are reported with
    // their spaces removed. A parse failure quotes the raw line with its newline, if it had one.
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

// A cut line would have its tail taken as a record of its own.
TEST(Constants, LongLineIsRefusedWhole)
{
    ScratchDir dir;
    // The limit is 254 characters before the line ending. 'eventFilename:' is 14 characters, so
    // 240 more is the longest value taken. A 255-character line is refused even with no newline at
    // the end of the file, and a CR before the newline does not count toward the limit.
    const std::string tooLong = "querl: parameter file 'params.txt' line 2 is longer than 254 characters\n";
    struct Case {
        const char* name;
        std::string second;
        std::string err;
    } cases[] = {
        {"tail holding a record", "eventFilename:" + std::string(240, 'a') + "stackDepth:7\n", tooLong},
        {"300 characters", "eventFilename:" + std::string(286, 'a') + "\n", tooLong},
        {"long comment", "#" + std::string(300, 'c') + "\n", tooLong},
        {"255 characters at the end of the file", "eventFilename:" + std::string(241, 'a'), tooLong},
        {"254 characters", "eventFilename:" + std::string(240, 'a') + "\n", ""},
        {"254 characters and CRLF", "eventFilename:" + std::string(240, 'a') + "\r\n", ""},
        {"253 characters and CRLF", "eventFilename:" + std::string(239, 'a') + "\r\n", ""},
        {"254 characters at the end of the file", "eventFilename:" + std::string(240, 'a'), ""},
    };
    for (const Case& tc : cases) {
        Constants c;
        Import r = importText(c, "stackDepth: 5\n" + tc.second);
        EXPECT_EQ(r.ok, tc.err.empty()) << tc.name;
        EXPECT_EQ(r.err, tc.err) << tc.name;
        if (tc.err.empty()) {
            EXPECT_EQ(c.eventFilename, tc.second.substr(14, tc.second.find_first_of("\r\n") - 14)) << tc.name;
        }
        EXPECT_EQ(c.stackDepth, 5.0f) << tc.name;
    }
    // A line that just fills the buffer still counts once.
    Constants c;
    Import r = importText(c, "#" + std::string(253, 'c') + "\r\nstackWindow: -1\n");
    EXPECT_EQ(r.err, "querl: parameter file 'params.txt' line 2: stackWindow '-1' must not be negative\n");
}

// The record would end at the NUL, whatever followed it.
TEST(Constants, LineWithANulIsRefused)
{
    ScratchDir dir;
    const std::string refused = "querl: parameter file 'params.txt' line 2 holds a NUL byte\n";
    const std::string nul(1, '\0');
    const std::string next = "stackSpacing: 3\n";
    for (const std::string& rest : {"stackSpacing: 2" + nul + "5\n" + next, "#" + nul + " comment\n" + next,
                                    nul + "\n" + next, "stackSpacing: 1" + nul + "\r\n" + next,
                                    "stackSpacing: 1" + nul}) {
        Constants c;
        Import r = importText(c, "stackDepth: 5\n" + rest);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, refused);
        EXPECT_EQ(c.stackDepth, 5.0f);
        EXPECT_EQ(c.stackSpacing, 40.0f);
    }
}

// The program name given as the first argument prefixes the message.
TEST(Constants, MissingFile)
{
    ScratchDir dir;
    Constants c;
    CaptureFd err(2);
    EXPECT_FALSE(c.import("prog", "none.txt", std::cerr));
    EXPECT_EQ(err.release(), "prog: cannot open parameter file 'none.txt'\n");
}

// A directory makes the read fail; the message ends with the system's error text and no value
// changes.
TEST(Constants, ReadErrorFailsWithAMessage)
{
    ScratchDir dir;
    mkdir("params.d", 0755);
    Constants c;
    CaptureFd err(2);
    EXPECT_FALSE(c.import("querl", "params.d", std::cerr));
    EXPECT_EQ(err.release(), "querl: error reading parameter file 'params.d': Is a directory\n");
    EXPECT_EQ(c.stackSpacing, 40.0f);
}

// The run keeps its lines out of every file the parameter file names, so a
// name after a refused line is still read; nothing else is, and the one line
// the refusal wrote stays the only one.
TEST(Constants, NamesAfterARefusedLineAreRead)
{
    ScratchDir dir;
    const std::string nul(1, '\0');
    struct Refused {
        const char* kind;
        std::string line;
        std::string err;
    } refused[] = {
        {"unknown keyword", "bogusKeyword: 1", "querl: problem assigning parameter 'bogusKeyword'\n"},
        {"refused value", "stackSpacing: 0",
         "querl: parameter file 'params.txt' line 2: stackSpacing '0' must be greater than zero\n"},
        {"record without a colon", "stackSpacing 20", "querl: unable to parse record 'stackSpacing 20\n'\n"},
        {"line too long", "#" + std::string(300, 'c'),
         "querl: parameter file 'params.txt' line 2 is longer than 254 characters\n"},
        {"NUL byte", "stackSpacing: 2" + nul + "5", "querl: parameter file 'params.txt' line 2 holds a NUL byte\n"},
    };
    // These are the five names read after a refusal; hypo71Filename is not among them, which the
    // passedOver lines check.
    struct Name {
        const char* key;
        std::string Constants::*member;
    } names[] = {
        {"eventFilename", &Constants::eventFilename},
        {"unusedPickFilename", &Constants::unusedPickFilename},
        {"networkConfigFilename", &Constants::networkConfigFilename},
        {"velmodFilename", &Constants::velmodFilename},
        {"latencyFilename", &Constants::latencyFilename},
    };
    // Lines the full read would stop at or take, all around the name's two
    // records: none of them may be assigned or reported.
    const std::string passedOver = "# a comment\n\n" + std::string(300, 'x') + "\nstackWindow: 1" + nul +
                                   "\nno colon\nbogus: 2\nstackDepth: 7\nhypo71Filename: h\n";
    for (const Refused& r : refused) {
        for (const Name& n : names) {
            SCOPED_TRACE(std::string(r.kind) + ", then " + n.key);
            Constants c;
            std::string upper = n.key;
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
            // Each name appears twice after the refusal. The second is written in capitals, with
            // spaces around the colon and inside the value, and ends in CRLF; it must win as
            // 'my.name'. The only message is the refusal's own, so skipped lines are neither
            // applied nor reported.
            Import got = importText(c, "# network A\n" + r.line + "\n" + passedOver + n.key + ": first.name\n" +
                                           passedOver + " " + upper + " : my . name\r\n" + passedOver);
            EXPECT_FALSE(got.ok);
            EXPECT_EQ(got.err, r.err);
            EXPECT_EQ(c.*n.member, "my.name");
            EXPECT_EQ(c.stackDepth, 300.0f);
            EXPECT_EQ(c.stackWindow, 90.0f);
            EXPECT_EQ(c.hypo71Filename, "hypo71pc");
        }
    }
}

// A pipe may never end, or stall after the refused line, so the names after
// that line are read from a regular file only; those before it are taken
// from either.
TEST(Constants, NamesAfterARefusedLineComeOnlyFromARegularFile)
{
    ScratchDir dir;
    const std::string text = "eventFilename: before.txt\nbogusKeyword: 1\nunusedPickFilename: after.txt\n";
    for (bool regular : {true, false}) {
        SCOPED_TRACE(regular ? "regular file" : "pipe");
        int ends[2] = {-1, -1};
        std::string name = "params.txt";
        if (regular) {
            writeFile(name, text);
        } else {
            ASSERT_EQ(pipe(ends), 0);
            ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
            close(ends[1]);
            // /dev/fd/N names the pipe's read end. The write end is already closed, so the pipe is
            // at end-of-file, yet the name after the refused line must still stay at its default.
            name = "/dev/fd/" + std::to_string(ends[0]);
        }
        Constants c;
        std::ostringstream messages;
        EXPECT_FALSE(c.import("querl", name.c_str(), messages));
        if (!regular) close(ends[0]);
        EXPECT_EQ(messages.str(), "querl: problem assigning parameter 'bogusKeyword'\n");
        EXPECT_EQ(c.eventFilename, "before.txt");
        EXPECT_EQ(c.unusedPickFilename, regular ? "after.txt" : "unusedpicks.txt");
    }
}
