#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "querl/time_order.h"

// A pick counts when it is earlier than the latest pick before it, not only
// than the one just before; equal times are in order.
TEST(TimeOrder, CountsPicksEarlierThanTheLatestBeforeThem)
{
    struct Case {
        std::vector<double> times;
        std::string line;
    } cases[] = {
        {{}, ""},
        {{1.0, 2.0, 2.0, 3.5}, ""},
        {{100.0, 102.5, 100.0}, "pick file 'p.txt': 1 pick is earlier than a pick before it, by up to 2.500 s;"
                                " the picks must be in time order\n"},
        {{100.0, 105.0, 103.0, 104.0, 90.0, 106.0, 106.0},
         "pick file 'p.txt': 3 picks are earlier than a pick before them, by up to 15.000 s;"
         " the picks must be in time order\n"},
        {{1622505901.972, 1622509501.972, 1622505901.973},
         "pick file 'p.txt': 1 pick is earlier than a pick before it, by up to 3599.999 s;"
         " the picks must be in time order\n"},
        {{10.0, 10.0005, 10.00025},
         "pick file 'p.txt': 1 pick is earlier than a pick before it, by up to 0.001 s;"
         " the picks must be in time order\n"},
        // Rounded up, never below the step, but a step of whole
        // milliseconds reads as itself whatever the times' last bit.
        {{1622505901.0014, 1622505901.0},
         "pick file 'p.txt': 1 pick is earlier than a pick before it, by up to 0.002 s;"
         " the picks must be in time order\n"},
        {{100.0, 101.0004, 100.0},
         "pick file 'p.txt': 1 pick is earlier than a pick before it, by up to 1.001 s;"
         " the picks must be in time order\n"},
        {{1622505901.973, 1622505901.972},
         "pick file 'p.txt': 1 pick is earlier than a pick before it, by up to 0.001 s;"
         " the picks must be in time order\n"},
        {{1622505901.975, 1622505901.972},
         "pick file 'p.txt': 1 pick is earlier than a pick before it, by up to 0.003 s;"
         " the picks must be in time order\n"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.line);
        TimeOrder order;
        for (double t : tc.times) order.read(t);
        std::ostringstream out;
        out << 1.5;
        order.report(out, "p.txt");
        out << 1.5;
        EXPECT_EQ(out.str(), "1.5" + tc.line + "1.5");
    }
}
