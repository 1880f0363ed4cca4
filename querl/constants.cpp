#include "querl/constants.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

std::string stripWhite(std::string sin)
{
    std::string out;
    for (char c : sin) {
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    }
    return out;
}

std::string makeUpper(std::string sin)
{
    for (char& c : sin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return sin;
}

}

Constants::Constants()
    : stackSpacing(40.0f),
      stackDepth(300.0f),
      stackWindow(90.0f),
      associationThreshold(2.0f),
      eventThreshold(8),
      pEventWindow(60.0f),
      sEventWindow(90.0f),
      pToSVelocityRatio(1.78f),
      eventCutoff(120.0f),
      pPickResidualCutoff(2.0f),
      sPickResidualCutoff(3.0f),
      eventFilename("events.txt"),
      unusedPickFilename("unusedpicks.txt"),
      networkConfigFilename("info.dat"),
      velmodFilename("velmod.hdr"),
      hypo71Filename("hypo71pc"),
      latencyFilename("latency_error.txt"),
      latencyValue(0.1f),
      maxPRes(2.0f),
      maxSRes(3.0f),
      maxResOff(40.0f),
      maxSpickDiff(100.0f),
      maxCorrLength(40.0f),
      depthStart(10.0f),
      depthStep(10.0f),
      maxDepthTry(12),
      minAreaLong(FLT_MAX),
      maxAreaLong(-FLT_MAX),
      minAreaLat(FLT_MAX),
      maxAreaLat(-FLT_MAX)
{
}

Constants::~Constants() {}

bool Constants::import(const char* progname, const char* filename)
{
    FILE* in = std::fopen(filename, "r");
    if (in == nullptr) {
        std::cerr << progname << ": cannot open parameter file '" << filename << "'" << std::endl;
        return false;
    }
    char buffer[255];
    while (!std::feof(in)) {
        if (std::fgets(buffer, sizeof buffer, in) == nullptr) {
            if (std::ferror(in)) {
                std::cerr << progname << ": error reading parameter file '" << filename << "': "
                          << std::strerror(errno) << std::endl;
                std::fclose(in);
                return false;
            }
            continue;
        }
        if (buffer[0] == '#') continue;
        std::string line(buffer);
        if (stripWhite(line).empty()) continue;
        std::string arg, val;
        if (!parseRecord(line, arg, val)) {
            std::cerr << progname << ": unable to parse record '" << line << "'" << std::endl;
            std::fclose(in);
            return false;
        }
        if (!assignConstant(arg, val)) {
            std::cerr << progname << ": problem assigning parameter '" << arg << "'" << std::endl;
            std::fclose(in);
            return false;
        }
    }
    std::fclose(in);
    return true;
}

bool Constants::parseRecord(std::string line, std::string& arg, std::string& val)
{
    line = stripWhite(line);
    std::string::size_type colon = line.find(':');
    if (colon == std::string::npos) return false;
    arg = line.substr(0, colon);
    val = line.substr(colon + 1);
    return true;
}

bool Constants::assignConstant(std::string arg, std::string val)
{
    const std::string key = makeUpper(arg);
    const char* v = val.c_str();
    auto number = [v]() { return static_cast<float>(std::atof(v)); };

    if (key == makeUpper("stackSpacing")) stackSpacing = number();
    else if (key == makeUpper("stackDepth")) stackDepth = number();
    else if (key == makeUpper("stackWindow")) stackWindow = number();
    else if (key == makeUpper("associationThreshold")) associationThreshold = number();
    else if (key == makeUpper("eventThreshold")) eventThreshold = static_cast<uint32_t>(std::atoi(v));
    else if (key == makeUpper("pEventWindow")) pEventWindow = number();
    else if (key == makeUpper("sEventWindow")) sEventWindow = number();
    else if (key == makeUpper("pToSVelocityRatio")) pToSVelocityRatio = number();
    else if (key == makeUpper("eventCutoff")) eventCutoff = number();
    else if (key == makeUpper("pPickResidualCutoff")) pPickResidualCutoff = number();
    else if (key == makeUpper("sPickResidualCutoff")) sPickResidualCutoff = number();
    else if (key == makeUpper("eventFilename")) eventFilename = val;
    else if (key == makeUpper("unusedPickFilename")) unusedPickFilename = val;
    else if (key == makeUpper("networkConfigFilename")) networkConfigFilename = val;
    else if (key == makeUpper("velmodFilename")) velmodFilename = val;
    else if (key == makeUpper("hypo71Filename")) hypo71Filename = val;
    else if (key == makeUpper("latencyFilename")) latencyFilename = val;
    else if (key == makeUpper("latencyValue")) latencyValue = number();
    else if (key == makeUpper("maxPRes")) maxPRes = number();
    else if (key == makeUpper("maxSRes")) maxSRes = number();
    else if (key == makeUpper("maxResOff")) maxResOff = number();
    else if (key == makeUpper("maxSpickDiff")) maxSpickDiff = number();
    else if (key == makeUpper("maxCorrLength")) maxCorrLength = number();
    else if (key == makeUpper("depthStart")) depthStart = number();
    else if (key == makeUpper("depthStep")) depthStep = number();
    else if (key == makeUpper("maxDepthTry")) maxDepthTry = std::atoi(v);
    else if (key == makeUpper("minAreaLong")) minAreaLong = number();
    else if (key == makeUpper("maxAreaLong")) maxAreaLong = number();
    else if (key == makeUpper("minAreaLat")) minAreaLat = number();
    else if (key == makeUpper("maxAreaLat")) maxAreaLat = number();
    else return false;
    return true;
}
