/*
 * Checks that FileIdentity tells when two path names lead to one regular file, even one not yet
 * made, following symbolic and hard links and relative parts. It also checks that
 * outputsOverwriteNothing reports each output that is the same file as an earlier input or output.
 * Every name case is compared in both orders.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "querl/file_identity.h"
#include "querl/compared_file.h"
#include "test_support.h"

namespace {

// Returns the text after the last '/', or the whole path when there is none, since npos plus one
// is zero.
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
    // A relative link target resolves against the link's own directory, so this names
    // sub/later.txt and not later.txt here.
    ASSERT_EQ(symlink("later.txt", "sub/near.link"), 0);
    ASSERT_EQ(link("a.txt", "hard.txt"), 0);
    ASSERT_EQ(symlink("sub", "sublink"), 0);
    // The scratch folder's own name, used to reach a.txt again through its parent.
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
    // Each pair is compared both ways, so sameness must be symmetric.
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.one + " and " + tc.other);
        FileIdentity one = FileIdentity::of(tc.one);
        FileIdentity other = FileIdentity::of(tc.other);
        EXPECT_EQ(one.sameFileAs(other), tc.same);
        EXPECT_EQ(other.sameFileAs(one), tc.same);
    }
}

// Each output is named once, with the first file before it that it is,
// inputs before outputs; only outputs are compared.
TEST(OutputOverlap, NamesEachOutputWithTheFirstFileItIs)
{
    ScratchDir dir;
    writeFile("picks.txt", "1 A\n");
    writeFile("params.txt", "x: 1\n");
    // Each file's identity is taken when it is listed, before any output is made.
    auto file = [](RunFileRole role, const char* name) { return ComparedFile{role, name, FileIdentity::of(name)}; };
    // The stations entry names the same file as the picks entry, yet no report follows, since
    // inputs are never compared with each other.
    const std::vector<ComparedFile> inputs = {file(RunFileRole::PICKS, "picks.txt"),
                                              file(RunFileRole::PARAMETERS, "params.txt"),
                                              file(RunFileRole::STATIONS, "./picks.txt")};
    struct Case {
        std::vector<ComparedFile> outputs;
        std::string err;
    } cases[] = {
        {{file(RunFileRole::EVENTS, "events.txt"), file(RunFileRole::LATENCY_ERRORS, "latency.txt")}, ""},
        {{file(RunFileRole::EVENTS, "picks.txt"), file(RunFileRole::UNUSED_PICKS, "./events.txt"),
          file(RunFileRole::LATENCY_ERRORS, "params.txt")},
         "querl: event file 'picks.txt' is the same file as the pick file 'picks.txt'\n"
         "querl: latency error file 'params.txt' is the same file as the parameter file 'params.txt'\n"},
        {{file(RunFileRole::EVENTS, "events.txt"), file(RunFileRole::UNUSED_PICKS, "./events.txt"),
          file(RunFileRole::LATENCY_ERRORS, "events.txt")},
         "querl: unused-pick file './events.txt' is the same file as the event file 'events.txt'\n"
         "querl: latency error file 'events.txt' is the same file as the event file 'events.txt'\n"},
        {{file(RunFileRole::EVENTS, "/dev/null"), file(RunFileRole::UNUSED_PICKS, "/dev/null"),
          file(RunFileRole::LATENCY_ERRORS, "/dev/null")},
         ""},
    };
    // The third case names both later outputs against the event file, the first match, and
    // /dev/null is never reported because it is not a regular file.
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.err);
        std::vector<ComparedFile> files = inputs;
        files.insert(files.end(), tc.outputs.begin(), tc.outputs.end());
        std::ostringstream err;
        // The result is true only when nothing was reported.
        EXPECT_EQ(outputsOverwriteNothing(err, "querl", files), tc.err.empty());
        EXPECT_EQ(err.str(), tc.err);
    }
}
