#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "querl/file_identity.h"
#include "querl/run_files.h"
#include "test_support.h"

namespace {

std::string lastPart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}

// Names are compared as the files they come to; only regular files can be
// the same, and a name that cannot be made is the same as nothing.
TEST(FileIdentity, NamesOfOneFile)
{
    ScratchDir dir;
    writeFile("a.txt", "a\n");
    writeFile("b.txt", "b\n");
    ASSERT_EQ(mkdir("sub", 0755), 0);
    ASSERT_EQ(symlink("a.txt", "link.txt"), 0);
    ASSERT_EQ(symlink("sub/later.txt", "dangling.txt"), 0);
    ASSERT_EQ(symlink("../a.txt", "sub/up.txt"), 0);
    ASSERT_EQ(symlink("later.txt", "sub/near.link"), 0);
    ASSERT_EQ(link("a.txt", "hard.txt"), 0);
    ASSERT_EQ(symlink("sub", "sublink"), 0);
    const std::string here = lastPart(dir.path());
    struct Case {
        std::string one;
        std::string other;
        bool same;
    } cases[] = {
        {"a.txt", "a.txt", true},
        {"a.txt", "./a.txt", true},
        {"a.txt", "../" + here + "/a.txt", true},
        {"a.txt", dir.path() + "/a.txt", true},
        {"a.txt", "link.txt", true},
        {"a.txt", "sub/up.txt", true},
        {"a.txt", "hard.txt", true},
        {"a.txt", "b.txt", false},
        {"new.txt", "./new.txt", true},
        {"sub/new.txt", "sub/../sub/new.txt", true},
        {"sub/new.txt", "sublink/new.txt", true},
        {"dangling.txt", "sub/later.txt", true},
        {"sub/near.link", "sub/later.txt", true},
        {"sub/near.link", "later.txt", false},
        {"new.txt", "sub/new.txt", false},
        {"nodir/new.txt", "nodir/new.txt", false},
        {"a.txt/new.txt", "a.txt/new.txt", false},
        {"sub", "sub", false},
        {"/dev/null", "/dev/null", false},
        {"", "", false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.one + " and " + tc.other);
        FileIdentity one = FileIdentity::of(tc.one);
        FileIdentity other = FileIdentity::of(tc.other);
        EXPECT_EQ(one.sameFileAs(other), tc.same);
        EXPECT_EQ(other.sameFileAs(one), tc.same);
    }
}

// Each output is named once, with the first file it would overwrite, inputs
// before outputs; outputs without a name take no part.
TEST(OutputOverlap, NamesEachOutputWithTheFirstFileItIs)
{
    ScratchDir dir;
    writeFile("picks.txt", "1 A\n");
    writeFile("params.txt", "x: 1\n");
    const std::vector<RunFile> inputs = {{"pick file", "picks.txt"}, {"parameter file", "params.txt"},
                                         {"copy of the picks", "./picks.txt"}};
    struct Case {
        std::vector<RunFile> outputs;
        std::string err;
    } cases[] = {
        {{{"event file", "events.txt"}, {"unused-pick file", ""}, {"latency file", "latency.txt"}}, ""},
        {{{"event file", "events.txt"}, {"unused-pick file", ""}, {"latency file", ""}}, ""},
        {{{"event file", "picks.txt"}, {"unused-pick file", "./events.txt"}, {"latency file", "params.txt"}},
         "querl: event file 'picks.txt' is the same file as the pick file 'picks.txt'\n"
         "querl: latency file 'params.txt' is the same file as the parameter file 'params.txt'\n"},
        {{{"event file", "events.txt"}, {"unused-pick file", "./events.txt"}, {"latency file", "events.txt"}},
         "querl: unused-pick file './events.txt' is the same file as the event file 'events.txt'\n"
         "querl: latency file 'events.txt' is the same file as the event file 'events.txt'\n"},
        {{{"event file", "/dev/null"}, {"unused-pick file", "/dev/null"}, {"latency file", "/dev/null"}}, ""},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.err);
        CaptureFd err(2);
        EXPECT_EQ(outputsOverwriteNothing(std::cerr, "querl", inputs, tc.outputs), tc.err.empty());
        EXPECT_EQ(err.release(), tc.err);
    }
}
