#ifndef QUERL_TESTS_FUZZ_NLL_OBSERVATIONS_H
#define QUERL_TESTS_FUZZ_NLL_OBSERVATIONS_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "olmnll.h"

// Picks for the observation writer as text: each line of at least five
// tokens, "code method phase polarity time", is one pick; its time is read
// with strtod, so that nan, inf and any double can be written down.
inline std::list<OlmNLL::NLLPick> nllPicksFromText(const std::string& text)
{
    std::list<OlmNLL::NLLPick> picks;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> t;
        for (std::string w; words >> w;) t.push_back(w);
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

// What is wrong with one written observation line, or empty: it must keep
// the fifteen columns, a YYYYMMDD date and finite seconds.
inline std::string observationFault(const std::string& line)
{
    std::istringstream words(line);
    std::vector<std::string> t;
    for (std::string w; words >> w;) t.push_back(w);
    if (t.size() != 15) return "observation line without fifteen columns";
    const bool digits = std::all_of(t[6].begin(), t[6].end(),
                                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
    if (t[6].size() != 8 || !digits) return "observation date is not YYYYMMDD";
    if (!std::isfinite(std::strtod(t[8].c_str(), nullptr))) return "observation seconds not finite";
    return std::string();
}

#endif
