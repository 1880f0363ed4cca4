#include "querl/constants.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <cmath>
#include <iterator>
#include <limits>
#include <ostream>
#include <sys/stat.h>

#include "querl/text_line.h"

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

// The files a run reads or writes by the parameter file's names.
bool namesARunFile(const std::string& arg)
{
    static const char* const keywords[] = {"eventFilename", "unusedPickFilename", "networkConfigFilename",
                                           "velmodFilename", "latencyFilename"};
    const std::string key = makeUpper(arg);
    return std::any_of(std::begin(keywords), std::end(keywords),
                       [&key](const char* keyword) { return key == makeUpper(keyword); });
}

// A position that cannot be told counts as past any size.
std::int64_t readPosition(FILE* in)
{
    const off_t at = ftello(in);
    return at < 0 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(at);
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

bool Constants::import(const char* progname, const char* filename, std::ostream& messages)
{
    FILE* in = std::fopen(filename, "r");
    if (in == nullptr) {
        messages << progname << ": cannot open parameter file '" << filename << "'" << std::endl;
        return false;
    }
    // Taken at the open: what a writer adds later, or a pipe or device that
    // never ends or stalls, must not keep a refused file's reading going.
    struct stat opened;
    const bool regular = fstat(fileno(in), &opened) == 0 && S_ISREG(opened.st_mode);
    int lineNumber = 0;
    // Only a regular file's reading goes on after a refused line, and only
    // it surely ends a line too long to take.
    const LongLineRest rest = regular ? LongLineRest::DROPPED : LongLineRest::LEFT;
    const bool read = readRecords(in, progname, filename, lineNumber, messages, std::nullopt, rest);
    // The caller keeps its lines out of every file the run would read or
    // write, so it needs the names after a refused line too; the one line
    // already written says why the file is refused.
    if (!read && regular) {
        // A seek to where the stream stands has it keep its offset, so that
        // telling it after every line takes no system call.
        std::fseek(in, 0, SEEK_CUR);
        std::ostream unheard(nullptr);
        while (!std::ferror(in) &&
               !readRecords(in, progname, filename, lineNumber, unheard, static_cast<std::int64_t>(opened.st_size),
                            rest))
            continue;
    }
    std::fclose(in);
    return read;
}

// Stops at the first refused line or read error, with a line on messages;
// called again, it goes on after that line. With namesUpTo it assigns only
// the names of the run's files, from lines that end within that many bytes.
bool Constants::readRecords(FILE* in, const char* progname, const char* filename, int& lineNumber,
                            std::ostream& messages, std::optional<std::int64_t> namesUpTo, LongLineRest rest)
{
    const bool namesOnly = namesUpTo.has_value();
    char buffer[255];
    while (!std::feof(in)) {
        if (namesOnly && readPosition(in) >= *namesUpTo) return true;
        LineKind kind = LineKind::TEXT;
        if (!readLine(buffer, sizeof buffer, in, kind, rest)) {
            if (std::ferror(in)) {
                messages << progname << ": error reading parameter file '" << filename << "': "
                         << std::strerror(errno) << std::endl;
                return false;
            }
            continue;
        }
        // A line that ends past that size was finished by a writer after the open.
        if (namesOnly && readPosition(in) > *namesUpTo) return true;
        ++lineNumber;
        // A cut line would have its tail read as a record of its own, and a
        // NUL would end the record where it stands.
        if (kind != LineKind::TEXT) {
            messages << progname << ": parameter file '" << filename << "' line " << lineNumber << " "
                     << lineFault(kind, sizeof buffer) << std::endl;
            return false;
        }
        if (buffer[0] == '#') continue;
        std::string line(buffer);
        if (stripWhite(line).empty()) continue;
        std::string arg, val;
        if (!parseRecord(line, arg, val)) {
            messages << progname << ": unable to parse record '" << line << "'" << std::endl;
            return false;
        }
        if (namesOnly && !namesARunFile(arg)) continue;
        std::string refusal;
        if (!assignConstant(arg, val, refusal)) {
            messages << progname << ": problem assigning parameter '" << arg << "'" << std::endl;
            return false;
        }
        if (!refusal.empty()) {
            messages << progname << ": parameter file '" << filename << "' line " << lineNumber << ": " << refusal
                     << std::endl;
            return false;
        }
    }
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

// Only values that can only end in a hang, a crash or a run that silently
// finds nothing are refused; unusual ones are kept.
bool Constants::assignConstant(std::string arg, std::string val, std::string& refusal)
{
    enum Range { ANY, POSITIVE, NOT_NEGATIVE };
    const std::string key = makeUpper(arg);
    const char* v = val.c_str();
    const char* keyword = "";
    auto is = [&](const char* name) {
        if (key != makeUpper(name)) return false;
        keyword = name;
        return true;
    };
    auto refuse = [&](const char* why) { refusal = std::string(keyword) + " '" + val + "' " + why; };
    auto number = [&](float& member, Range range) {
        float value = static_cast<float>(std::atof(v));
        if (!std::isfinite(value)) refuse("is not a finite number");
        else if (range == POSITIVE && !(value > 0.0f)) refuse("must be greater than zero");
        else if (range == NOT_NEGATIVE && value < 0.0f) refuse("must not be negative");
        else member = value;
    };
    auto count = [&](uint32_t& member) {
        long long value = std::strtoll(v, nullptr, 10);
        if (value < 1) refuse("must be at least 1");
        else if (value > static_cast<long long>(UINT32_MAX)) refuse("must be at most 4294967295");
        else member = static_cast<uint32_t>(value);
    };

    if (is("stackSpacing")) number(stackSpacing, POSITIVE);
    else if (is("stackDepth")) number(stackDepth, ANY);
    else if (is("stackWindow")) number(stackWindow, NOT_NEGATIVE);
    else if (is("associationThreshold")) number(associationThreshold, POSITIVE);
    else if (is("eventThreshold")) count(eventThreshold);
    else if (is("pEventWindow")) number(pEventWindow, ANY);
    else if (is("sEventWindow")) number(sEventWindow, ANY);
    else if (is("pToSVelocityRatio")) number(pToSVelocityRatio, POSITIVE);
    else if (is("eventCutoff")) number(eventCutoff, ANY);
    else if (is("pPickResidualCutoff")) number(pPickResidualCutoff, POSITIVE);
    else if (is("sPickResidualCutoff")) number(sPickResidualCutoff, ANY);
    else if (is("eventFilename")) eventFilename = val;
    else if (is("unusedPickFilename")) unusedPickFilename = val;
    else if (is("networkConfigFilename")) networkConfigFilename = val;
    else if (is("velmodFilename")) velmodFilename = val;
    else if (is("hypo71Filename")) hypo71Filename = val;
    else if (is("latencyFilename")) latencyFilename = val;
    else if (is("latencyValue")) number(latencyValue, NOT_NEGATIVE);
    else if (is("maxPRes")) number(maxPRes, ANY);
    else if (is("maxSRes")) number(maxSRes, ANY);
    else if (is("maxResOff")) number(maxResOff, ANY);
    else if (is("maxSpickDiff")) number(maxSpickDiff, ANY);
    else if (is("maxCorrLength")) number(maxCorrLength, ANY);
    else if (is("depthStart")) number(depthStart, ANY);
    else if (is("depthStep")) number(depthStep, ANY);
    else if (is("maxDepthTry")) maxDepthTry = std::atoi(v);
    else if (is("minAreaLong")) number(minAreaLong, ANY);
    else if (is("maxAreaLong")) number(maxAreaLong, ANY);
    else if (is("minAreaLat")) number(minAreaLat, ANY);
    else if (is("maxAreaLat")) number(maxAreaLat, ANY);
    else return false;
    return true;
}
