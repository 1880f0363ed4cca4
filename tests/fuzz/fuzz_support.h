#ifndef QUERL_TESTS_FUZZ_FUZZ_SUPPORT_H
#define QUERL_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

// The readers and locators use fixed file names in the working directory, so
// every harness runs in a scratch directory of its own, removed at exit.
void enterScratchDirectory();

// The locator's per-pick lines would cost more than the code under test.
void silenceStandardOutput();

void writeInput(const std::string& name, const uint8_t* data, size_t size);
void writeText(const std::string& name, const std::string& text);
std::string readText(const std::string& name);

// A broken property is a finding like a crash: it names what broke and aborts.
void propertyBroken(const char* what, const std::string& detail);

#endif
