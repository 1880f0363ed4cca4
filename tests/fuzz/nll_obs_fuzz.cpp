// The NonLinLoc observation writer on picks of any text: each input line
// "code method phase polarity time" is one pick, its time read with strtod
// so that every double, nan and inf included, can reach the writer.  Every
// line written must keep the fifteen columns of the format.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "olmnll.h"

namespace {

std::vector<std::string> tokens(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

std::list<OlmNLL::NLLPick> readPicks(const uint8_t* data, size_t size)
{
    std::list<OlmNLL::NLLPick> picks;
    // The program's picks come from C strings, which hold no NUL.
    std::string text(reinterpret_cast<const char*>(data), size);
    std::replace(text.begin(), text.end(), '\0', ' ');
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> t = tokens(line);
        if (t.size() < 5) continue;
        OlmNLL::NLLPick p;
        p.stationCodeStr = t[0];
        p.methodIDStr = t[1];
        p.phaseHintStr = t[2];
        p.polarityStr = t[3];
        p.pickTime = std::strtod(t[4].c_str(), nullptr);
        picks.push_back(p);
    }
    return picks;
}

bool digits(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

void checkObservations(const std::string& text)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> t = tokens(line);
        if (t.size() != 15) propertyBroken("observation line without fifteen columns", line);
        if (t[6].size() != 8 || !digits(t[6])) propertyBroken("observation date is not YYYYMMDD", line);
        if (!std::isfinite(std::strtod(t[8].c_str(), nullptr))) propertyBroken("observation seconds not finite", line);
    }
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterScratchDirectory();
    // No station: the library reads the observations back and locates none.
    writeText("nllcontrol.txt", "LOCFILES picks.obs NLLOC_OBS\n");
    OlmNLL::initialise("nllcontrol.txt");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::list<OlmNLL::NLLPick> picks = readPicks(data, size);
    std::remove("picks.obs");
    OlmNLL adapter;
    OlmNLL::Sol sol;
    adapter.locate("picks.obs", picks, sol);
    checkObservations(readText("picks.obs"));
    return 0;
}
