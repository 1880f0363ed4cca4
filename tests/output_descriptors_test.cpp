#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace {

const std::string driver = ": an output file would overwrite an input or another output - exiting\n";

}

// Every output is compared by the file it is open on with every file before
// it. Each name here comes to a file yet to be made, and realdir is bound
// onto view and view2, so the names differ while the files are one: only
// the files the run opened show it. A pick file named so must be there when
// it is opened, after the claims: an output claimed before it made it. The
// refusal leaves every file as it was and removes what the claims made.
TEST(OutputClaims, EveryOutputIsComparedByTheFileItIsOpenOn)
{
    struct Case {
        const char* name;
        std::string picks;
        std::string params;
        // Where the two logs lead, when not to a file of their own.
        const char* hypo71Log;
        const char* relocationLog;
        std::string err;
    } cases[] = {
        {"the relocation log and the pick file", "view/f", "", "realdir/f", "view2/f",
         "querl: relocation log 'loc.debug' is the same file as the pick file 'view/f'\n"
         "querl: HYPO71 log 'hypo71.log' is the same file as the pick file 'view/f'\n"},
        {"the HYPO71 log and the pick file", "view/f", "", "realdir/f", nullptr,
         "querl: HYPO71 log 'hypo71.log' is the same file as the pick file 'view/f'\n"},
        {"the event file and the HYPO71 log", "picks.txt", "eventFilename: view/f\n", "realdir/f", nullptr,
         "querl: event file 'view/f' is the same file as the HYPO71 log 'hypo71.log'\n"},
        {"the event file and the pick file", "view/f", "eventFilename: realdir/f\n", nullptr, nullptr,
         "querl: event file 'realdir/f' is the same file as the pick file 'view/f'\n"},
        {"the unused-pick file and the event file", "picks.txt",
         "eventFilename: realdir/f\nunusedPickFilename: view/f\n", nullptr, nullptr,
         "querl: unused-pick file 'view/f' is the same file as the event file 'realdir/f'\n"},
        {"the unused-pick file and the relocation log", "picks.txt", "unusedPickFilename: view/f\n", nullptr,
         "realdir/f", "querl: unused-pick file 'view/f' is the same file as the relocation log 'loc.debug'\n"},
        {"the latency error file and the event file", "picks.txt",
         "eventFilename: realdir/f\nlatencyFilename: view/f\n", nullptr, nullptr,
         "querl: latency error file 'view/f' is the same file as the event file 'realdir/f'\n"},
        {"the latency error file and the pick file", "view/f", "latencyFilename: realdir/f\n", nullptr, nullptr,
         "querl: latency error file 'realdir/f' is the same file as the pick file 'view/f'\n"},
        {"the latency error file and the unused-pick file", "picks.txt",
         "unusedPickFilename: realdir/f\nlatencyFilename: view2/f\n", nullptr, nullptr,
         "querl: latency error file 'view2/f' is the same file as the unused-pick file 'realdir/f'\n"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScratchDir dir;
        copyExample({"info.dat", "velmod.hdr", "params.txt", "picks.txt"});
        writeFile("params.txt", readFile("params.txt") + tc.params);
        for (const char* name : {"events.txt", "unusedpicks.txt", "latency_error.txt"})
            writeFile(name, std::string("from the previous run: ") + name + "\n");
        for (const char* dirName : {"realdir", "view", "view2"}) ASSERT_EQ(mkdir(dirName, 0755), 0);
        if (tc.hypo71Log != nullptr) ASSERT_EQ(symlink(tc.hypo71Log, "hypo71.log"), 0);
        else writeFile("hypo71.log", "previous log\n");
        if (tc.relocationLog != nullptr) ASSERT_EQ(symlink(tc.relocationLog, "loc.debug"), 0);
        else writeFile("loc.debug", "previous relocations\n");
        const std::map<std::string, std::string> before = snapshot();

        RunOptions options;
        options.bindMounts = {{dir.path() + "/realdir", dir.path() + "/view"},
                              {dir.path() + "/realdir", dir.path() + "/view2"}};
        RunResult r = runQuerl({tc.picks, "params.txt"}, options);
        if (r.status == 125) GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, tc.err + driver);
        EXPECT_EQ(snapshot(), before);
    }
}
