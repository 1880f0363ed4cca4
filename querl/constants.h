#ifndef QUERL_CONSTANTS_H
#define QUERL_CONSTANTS_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include "querl/text_line.h"

// The parameter file's thirty values with their built-in defaults.
class Constants {
public:
    Constants();
    virtual ~Constants();

    // False at the first refused line, with one line saying why. The file
    // names given after it are still taken, and nothing else is: from a
    // regular file up to the size it had when opened, from a pipe or a
    // device none, since it may never end. The reader's lines go to messages.
    bool import(const char* progname, const char* filename, std::ostream& messages);

    float stackSpacing;
    float stackDepth;
    float stackWindow;
    float associationThreshold;
    uint32_t eventThreshold;
    float pEventWindow;
    float sEventWindow;
    float pToSVelocityRatio;
    float eventCutoff;
    float pPickResidualCutoff;
    float sPickResidualCutoff;
    std::string eventFilename;
    std::string unusedPickFilename;
    std::string networkConfigFilename;
    std::string velmodFilename;
    std::string hypo71Filename;
    std::string latencyFilename;
    float latencyValue;
    float maxPRes;
    float maxSRes;
    float maxResOff;
    float maxSpickDiff;
    float maxCorrLength;
    float depthStart;
    float depthStep;
    int maxDepthTry;
    float minAreaLong;
    float maxAreaLong;
    float minAreaLat;
    float maxAreaLat;

private:
    bool readRecords(std::FILE* in, const char* progname, const char* filename, int& lineNumber,
                     std::ostream& messages, std::optional<std::int64_t> namesUpTo, LongLineRest rest);
    bool parseRecord(std::string line, std::string& arg, std::string& val);
    // False when no key matches; a value that the key cannot take leaves its
    // reason in refusal.
    bool assignConstant(std::string arg, std::string val, std::string& refusal);
};

#endif
