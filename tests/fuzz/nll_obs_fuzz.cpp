// The NonLinLoc observation writer on picks of any text (see
// nll_observations.h); every line written must keep the format's columns.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "nll_observations.h"
#include "olmnll.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterScratchDirectory();
    // No station: the library reads the observations back and locates none.
    writeText("nllcontrol.txt", "LOCFILES picks.obs NLLOC_OBS\n");
    OlmNLL::initialise("nllcontrol.txt", std::cerr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The program's picks come from C strings, which hold no NUL.
    std::string text(reinterpret_cast<const char*>(data), size);
    std::replace(text.begin(), text.end(), '\0', ' ');
    std::list<OlmNLL::NLLPick> picks = nllPicksFromText(text);
    std::remove("picks.obs");
    OlmNLL adapter;
    OlmNLL::Sol sol;
    adapter.locate("picks.obs", picks, sol);
    std::istringstream written(readText("picks.obs"));
    for (std::string line; std::getline(written, line);) {
        std::string fault = observationFault(line);
        if (!fault.empty()) propertyBroken(fault.c_str(), line);
    }
    return 0;
}
