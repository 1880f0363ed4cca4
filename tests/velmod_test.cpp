/*
 * Checks how VelMod reads a layered velocity model from text lines, each holding a velocity and a
 * layer top. A successful create fills the arrays v and top, with index 0 a copy of the first
 * layer, and sets nl to the number of layers plus one. Refusals are written to the stream passed
 * in, here std::cerr, whose file descriptor 2 each test captures. The other tests cover depth
 * lookup, loadVelMod appending to a list, TravelTime1D on layers of no thickness, and copies that
 * share the arrays.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "querl/velmod.h"
#include "test_support.h"

namespace {

// The model never frees its arrays, since the program keeps them to the end;
// a test model hands them back when it goes out of scope.
struct TestModel : VelMod {
    // Only the TestModel frees the arrays. The copies in CopiesShareTheArrays are plain VelMod
    // objects holding the same pointers, so they must not free them too.
    ~TestModel() override
    {
        delete[] v;
        delete[] top;
    }
};

// Holds whether create succeeded and everything it wrote to standard error.
struct Load {
    bool ok;
    std::string err;
};

// Descriptor 2 is captured for the whole call, and messages are then compared byte for byte,
// trailing newline included.
Load createFrom(VelMod& model, const std::string& path)
{
    CaptureFd err(2);
    bool ok = model.create(path, std::cerr);
    return {ok, err.release()};
}

// Copies the first n entries of the array. n must not exceed the model's nl.
std::vector<double> values(const tDouble* array, int n)
{
    return std::vector<double>(array, array + n);
}

}

// A default model holds no layers and no arrays, and a default VelModItem has -1 for both velocity
// and top.
TEST(VelMod, EmptyModel)
{
    TestModel model;
    EXPECT_EQ(model.nl, 0);
    EXPECT_EQ(model.v, nullptr);
    EXPECT_EQ(model.top, nullptr);

    VelModItem item;
    EXPECT_EQ(item.v, -1.0);
    EXPECT_EQ(item.top, -1.0);
}

TEST(VelMod, ThreeLayersWithIndexZeroCopied)
{
    TestModel model;
    Load r = createFrom(model, dataFile("velmod_three_layers.hdr"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(model.nl, 4);
    EXPECT_EQ(values(model.v, 4), (std::vector<double>{5.5, 5.5, 6.3, 8.0}));
    EXPECT_EQ(values(model.top, 4), (std::vector<double>{0.0, 0.0, 10.0, 30.0}));
}

// A depth exactly on a layer top takes the layer below that top: 10.0 gives 6.3, while 9.99 gives
// 5.5. Depths above the first top take the first layer, and depths below the last top take the
// last layer. So a one-layer model gives 6.1 at -50 km even though its top is 2.5.
TEST(VelMod, LookupVelocity)
{
    struct Case {
        const char* file;
        double depth;
        double velocity;
    } cases[] = {
        {"velmod_three_layers.hdr", -2.0, 5.5},
        {"velmod_three_layers.hdr", 0.0, 5.5},
        {"velmod_three_layers.hdr", 9.99, 5.5},
        {"velmod_three_layers.hdr", 10.0, 6.3},
        {"velmod_three_layers.hdr", 29.0, 6.3},
        {"velmod_three_layers.hdr", 30.0, 8.0},
        {"velmod_three_layers.hdr", 100.0, 8.0},
        {"velmod_one_layer.hdr", -50.0, 6.1},
        {"velmod_one_layer.hdr", 2.5, 6.1},
        {"velmod_one_layer.hdr", 700.0, 6.1},
    };
    for (const Case& c : cases) {
        TestModel model;
        ASSERT_TRUE(createFrom(model, dataFile(c.file)).ok) << c.file;
        EXPECT_EQ(model.lookupVelocity(c.depth), c.velocity) << c.file << " at " << c.depth;
    }
}

// With one layer, both index 0 and index 1 hold it, so nl is 2.
TEST(VelMod, OneLayerFillsBothIndices)
{
    TestModel model;
    ASSERT_TRUE(createFrom(model, dataFile("velmod_one_layer.hdr")).ok);
    ASSERT_EQ(model.nl, 2);
    EXPECT_EQ(values(model.v, 2), (std::vector<double>{6.1, 6.1}));
    EXPECT_EQ(values(model.top, 2), (std::vector<double>{2.5, 2.5}));
}

TEST(VelMod, LooseLines)
{
    // Extra tokens are ignored, and blank or white-space-only lines, a CRLF
    // one among them, are skipped.
    TestModel model;
    Load r = createFrom(model, dataFile("velmod_loose_lines.hdr"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(model.nl, 4);
    EXPECT_EQ(values(model.v, 4), (std::vector<double>{5.5, 5.5, 6.0, 6.1}));
    EXPECT_EQ(values(model.top, 4), (std::vector<double>{0.0, 0.0, 12.0, 25.0}));
}

// Each refused model would hang the locator or give times nobody asked for.
TEST(VelMod, RefusedValues)
{
    ScratchDir dir;
    // A single NUL byte, placed inside lines to check that it is refused.
    const std::string nul(1, '\0');
    // "5.5 0" plus these 249 spaces is exactly 254 characters, the longest line accepted. Any
    // further character makes the line too long, while a CR or LF after it does not count. So the
    // second case is refused at 255 characters before its CR.
    const std::string padding(249, ' ');
    struct Case {
        std::string text;
        const char* err;
    } cases[] = {
        {"# 5.5 0.0\n6 10\n", "line 1: velocity '#' is not a number"},
        {"5.5 0\n0 10\n", "line 2: velocity '0' must be finite and greater than zero"},
        {"-6 0\n", "line 1: velocity '-6' must be finite and greater than zero"},
        {"nan 0\n", "line 1: velocity 'nan' must be finite and greater than zero"},
        {"1e400 0\n", "line 1: velocity '1e400' must be finite and greater than zero"},
        {"fast shallow\n", "line 1: velocity 'fast' is not a number"},
        {"5.5 0\r\n6,3 10\r\n", "line 2: velocity '6,3' is not a number"},
        {"5.5 4.5km\n", "line 1: layer top '4.5km' is not a number"},
        {"5.5 0\n6.0 9.3e18\n", "line 2: layer top '9.3e18' must lie between -10 and 6371 km"},
        {"5.5 -10.5\n", "line 1: layer top '-10.5' must lie between -10 and 6371 km"},
        {"5.5 6371.5\n", "line 1: layer top '6371.5' must lie between -10 and 6371 km"},
        {"5.5 -inf\n", "line 1: layer top '-inf' must lie between -10 and 6371 km"},
        {"5.5 0\n6.0 10\n6.5 5\n", "line 3: layer top '5' is not below the top of the layer before it (10)"},
        {"5.5 0\n\n \n6.0 -1.5 x\n", "line 4: layer top '-1.5' is not below the top of the layer before it (0)"},
        {"5.5 2\r\n6.0 2\r\n6.5 1.99\r\n",
         "line 3: layer top '1.99' is not below the top of the layer before it (2)"},
        // The rest of a long line would be read as one more layer.
        {"5.5 0" + padding + "6.0 5\n", "line 1 is longer than 254 characters"},
        {"5.5 0\n6.0 5" + padding + " \r\n", "line 2 is longer than 254 characters"},
        {"5.5 0" + padding + " ", "line 1 is longer than 254 characters"},
        {"5.5 0\n6.0 3" + nul + "2.000\n", "line 2 holds a NUL byte"},
        {nul + "\n5.5 0\n", "line 1 holds a NUL byte"},
        {"5.5 0\r\n6.0 5 " + nul + "\r\n", "line 2 holds a NUL byte"},
    };
    for (const Case& c : cases) {
        writeFile("velmod.hdr", c.text);
        TestModel model;
        Load r = createFrom(model, "velmod.hdr");
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.err, std::string("[Querl] loadVelMod: velocity model 'velmod.hdr' ") + c.err + "\n");
    }
    // -10 and 6371 themselves are accepted, so both ends of the top range are inclusive.
    writeFile("velmod.hdr", "5.5 -10\n8.1 6371\n");
    TestModel edges;
    EXPECT_TRUE(createFrom(edges, "velmod.hdr").ok);

    // A line that never ends is refused at its cut, not read for ever; the
    // alarm ends the test binary if it is.
    TestModel endless;
    // /dev/zero gives NUL bytes without end and never a newline. The refusal it earns is for
    // length, not for the NUL byte. alarm(0) cancels the timer once create returns.
    alarm(20);
    Load r = createFrom(endless, "/dev/zero");
    alarm(0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "[Querl] loadVelMod: velocity model '/dev/zero' line 1 is longer than 254 characters\n");
}

TEST(VelMod, LinePiecesAndCarriageReturns)
{
    ScratchDir dir;
    struct Case {
        std::string text;
        std::vector<double> v;
        std::vector<double> top;
    } cases[] = {
        // Lines of exactly 254 characters are read whole.
        {"5.5 0" + std::string(249, ' ') + "\n6.0 5\n", {5.5, 5.5, 6.0}, {0.0, 0.0, 5.0}},
        {"5.5 0" + std::string(249, ' ') + "\r\n6.0 5" + std::string(249, ' '), {5.5, 5.5, 6.0}, {0.0, 0.0, 5.0}},
        // A carriage return belongs to the line end.
        {"5.5 0\r\n6.25 7.5\r\n", {5.5, 5.5, 6.25}, {0.0, 0.0, 7.5}},
        {"5.5 0" + std::string(248, ' ') + "\r\n6.0 5\r", {5.5, 5.5, 6.0}, {0.0, 0.0, 5.0}},
        {"4.8 -1.5", {4.8, 4.8}, {-1.5, -1.5}},
    };
    // nl must equal the size of each expected vector, and each vector already includes the copy at
    // index 0.
    for (const Case& c : cases) {
        writeFile("velmod.hdr", c.text);
        TestModel model;
        Load r = createFrom(model, "velmod.hdr");
        ASSERT_TRUE(r.ok) << r.err;
        ASSERT_EQ(model.nl, static_cast<int>(c.v.size()));
        EXPECT_EQ(values(model.v, model.nl), c.v);
        EXPECT_EQ(values(model.top, model.nl), c.top);
    }
}

TEST(VelMod, RefusedFiles)
{
    ScratchDir dir;
    std::string tooMany;
    // 36 layers with tops rising from 0 to 35, so the layer count is the only thing wrong.
    for (int i = 0; i < 36; ++i) tooMany += "6.0 " + std::to_string(i) + "\n";
    writeFile("too_many.hdr", tooMany);
    writeFile("blank_only.hdr", "\n \n\t\n");
    mkdir("a_directory", 0755);

    struct Case {
        std::string path;
        std::string err;
    } cases[] = {
        {"missing.hdr", "[Querl] VelMod::create: cannot open 'missing.hdr'\n"},
        {dataFile("velmod_empty.hdr"), "[Querl] VelMod::create: velocity model has too few entries\n"},
        {"blank_only.hdr", "[Querl] VelMod::create: velocity model has too few entries\n"},
        {"too_many.hdr",
         "[Querl] VelMod::create: velocity model has too many entries (36 layers, at most 35)\n"},
        {dataFile("velmod_single_value.hdr"),
         "[Querl] loadVelMod: line 2 of the velocity model holds one value, velocity and layer top "
         "expected\n"},
        {"a_directory", "[Querl] loadVelMod: read error in the velocity model after line 0\n"},
        {dataFile("velmod_unordered.hdr"), "[Querl] loadVelMod: velocity model '" + dataFile("velmod_unordered.hdr") +
                                               "' line 3: layer top '10' is not below the top of the layer before "
                                               "it (20)\n"},
    };
    // Errors found by create carry no file name, apart from its failure to open. Value errors
    // found by loadVelMod name the file when create is reading, and a directory opens but fails at
    // its first read.
    for (const Case& c : cases) {
        TestModel model;
        Load r = createFrom(model, c.path);
        EXPECT_FALSE(r.ok) << c.path;
        EXPECT_EQ(r.err, c.err);
    }
}

// Equal tops make a layer of no thickness, which the travel-time routine
// must cross with finite times wherever it lies and however fast it is.
TEST(VelMod, EqualTopsGiveFiniteTravelTimes)
{
    ScratchDir dir;
    // The five models place a layer of no thickness in the middle, at the surface under a slower
    // layer, as a fast layer, at the bottom, and as a run of repeats.
    for (const char* text : {"5.5 0\n6.0 4\n6.2 4\n6.4 12\n8.0 32\n", "5.5 0\n5.0 0\n6.0 4\n8.0 32\n",
                             "5.5 0\n6.0 4\n9.5 12\n6.4 12\n8.0 32\n", "5.5 -2\n6.0 4\n8.0 32\n8.1 32\n",
                             "5.5 0\n6.0 10\n6.0 10\n6.0 10\n"}) {
        SCOPED_TRACE(text);
        writeFile("velmod.hdr", text);
        TestModel model;
        Load r = createFrom(model, "velmod.hdr");
        ASSERT_TRUE(r.ok) << r.err;
        int infinite = 0;
        // The grid covers depths from -10 to 300 km in steps of 0.5 and distances from 0 to 600 km
        // in steps of 2.5. It counts each point where the time or the angle is not finite.
        for (double depth = -10.0; depth <= 300.0; depth += 0.5) {
            for (double delta = 0.0; delta <= 600.0; delta += 2.5) {
                double t = 0.0;
                double ain = 0.0;
                // TravelTime1D is given nl - 1, the number of layers without the copy at index 0,
                // together with the full arrays.
                TravelTime1D(delta, depth, model.nl - 1, model.v, model.top, t, ain);
                if (!std::isfinite(t) || !std::isfinite(ain)) ++infinite;
            }
        }
        EXPECT_EQ(infinite, 0);
    }
}

TEST(VelMod, ThirtyFiveLayersAccepted)
{
    ScratchDir dir;
    std::string text;
    // std::to_string writes six decimals, so velocities run from "5.000000" to "8.400000" and tops
    // from 0 to 68 km.
    for (int i = 0; i < 35; ++i) text += std::to_string(5.0 + 0.1 * i) + " " + std::to_string(2 * i) + "\n";
    writeFile("velmod.hdr", text);
    TestModel model;
    ASSERT_TRUE(createFrom(model, "velmod.hdr").ok);
    EXPECT_EQ(model.nl, 36);
    // 68 km is the top of the 35th layer, so it takes that layer's velocity, 5.0 + 0.1 × 34.
    EXPECT_DOUBLE_EQ(model.lookupVelocity(68.0), 8.4);
}

// Assignment and the copy constructor both copy the pointers, and destroying a plain VelMod frees
// nothing.
TEST(VelMod, CopiesShareTheArrays)
{
    TestModel model;
    ASSERT_TRUE(createFrom(model, dataFile("velmod_three_layers.hdr")).ok);
    {
        VelMod copy;
        copy = model;
        EXPECT_EQ(copy.nl, model.nl);
        EXPECT_EQ(copy.v, model.v);
        EXPECT_EQ(copy.top, model.top);
        EXPECT_EQ(copy.lookupVelocity(29.0), 6.3);
        VelMod constructed(copy);
        EXPECT_EQ(constructed.v, model.v);
    }
    // Destroying the copies freed nothing.
    EXPECT_EQ(model.lookupVelocity(30.0), 8.0);
    EXPECT_EQ(values(model.v, 4), (std::vector<double>{5.5, 5.5, 6.3, 8.0}));
}

// The tmpfile is removed when it is closed. The label passed to loadVelMod is the name it uses in
// its messages.
TEST(VelMod, LoadAppendsToTheList)
{
    FILE* in = tmpfile();
    ASSERT_NE(in, nullptr);
    fputs("7.1 3\n\n7.9 40 x\n", in);
    rewind(in);
    // The list starts with one default item, to show that loadVelMod appends after it instead of
    // clearing the list. It also skips the blank line and ignores the extra token.
    std::list<VelModItem> items(1);
    EXPECT_TRUE(loadVelMod(in, items, "the velocity model", std::cerr));
    fclose(in);
    ASSERT_EQ(items.size(), 3u);
    auto it = items.begin();
    EXPECT_EQ(it->v, -1.0);
    ++it;
    EXPECT_EQ(it->v, 7.1);
    EXPECT_EQ(it->top, 3.0);
    ++it;
    EXPECT_EQ(it->v, 7.9);
    EXPECT_EQ(it->top, 40.0);
}
