/*
 * Reads a station file line by line into MyStation records. Each line must split into exactly
 * sixteen tokens: the eighth is the code, and the ninth to eleventh are the latitude, longitude
 * and elevation. Each coordinate must be a number within its bounds in coordinates. The first line
 * that fails any check ends the read with one message, closes the file and returns false. After
 * the last line the list is sorted by code, and stations whose code was already seen are dropped.
 */
#include "querl/mystation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "querl/text_line.h"

namespace {

struct Coordinate {
    const char* name;
    double lowest;
    double highest;
};

// Bounds that no real station leaves; a value beyond them is a typo that
// would otherwise build a grid of gigabytes.
const Coordinate coordinates[] = {
    {"latitude", -90.0, 90.0},
    {"longitude", -180.0, 360.0},
    {"elevation", -12000.0, 9000.0},
};

}

MyStation::MyStation() : myLatitude(-9999.0), myLongitude(-9999.0), myElevation(-9999.0) {}

MyStation::~MyStation() {}

bool stationCmpLT(MyStation s1, MyStation s2)
{
    return s1.code() < s2.code();
}

bool stationCmpEQ(MyStation s1, MyStation s2)
{
    return s1.code() == s2.code();
}

bool inputStations(std::string filename, std::list<MyStation>& stationList, std::ostream& messages)
{
    FILE* in = std::fopen(filename.c_str(), "r");
    if (in == nullptr) {
        messages << "[Querl] inputStations: cannot open '" << filename << "'" << std::endl;
        return false;
    }
    char line[256];
    int lineNumber = 0;
    while (!std::feof(in)) {
        std::memset(line, 0, sizeof line);
        std::size_t length = 0;
        if (!readLinePiece(line, sizeof line, in, length)) {
            if (std::ferror(in)) {
                messages << "[Querl] inputStations: error reading '" << filename << "'" << std::endl;
                std::fclose(in);
                return false;
            }
            // A read that yields nothing but raises no stream error goes back to the loop test,
            // which ends the loop at end of file.
            continue;
        }
        ++lineNumber;
        // The tokens would end at the NUL and the rest of the line be lost.
        if (std::memchr(line, '\0', length) != nullptr) {
            messages << "[Querl] inputStations: '" << filename << "' line " << lineNumber << " "
                     << lineFault(LineKind::NOT_TEXT, sizeof line) << std::endl;
            std::fclose(in);
            return false;
        }
        std::vector<char*> tokens;
        for (char* tok = std::strtok(line, " \t\n"); tok != nullptr; tok = std::strtok(nullptr, " \t\n")) {
            tokens.push_back(tok);
        }
        if (tokens.size() != 16) {
            messages << "[Querl] inputStations: incorrect number of tokens found when reading PDAS info line"
                     << std::endl;
            std::fclose(in);
            return false;
        }
        double values[3];
        for (int c = 0; c < 3; ++c) {
            // Tokens 8, 9 and 10 line up with the entries of coordinates in order, so c picks both
            // the token and its bounds.
            const char* token = tokens[8 + c];
            bool number = readWholeNumber(token, values[c]);
            // The range test is negated as a whole, so a value that compares false with both
            // bounds, such as NaN, is refused as well. A longitude of 361 gets the message that it
            // must lie between -180 and 360.
            if (!number || !(values[c] >= coordinates[c].lowest && values[c] <= coordinates[c].highest)) {
                messages << "[Querl] inputStations: '" << filename << "' line " << lineNumber << ": "
                         << coordinates[c].name << " '" << token << "' ";
                if (number) messages << "must lie between " << coordinates[c].lowest << " and " << coordinates[c].highest;
                else messages << "is not a number";
                messages << std::endl;
                std::fclose(in);
                return false;
            }
        }
        MyStation station;
        station.setCode(tokens[7]);
        station.setLatitude(values[0]);
        station.setLongitude(values[1]);
        station.setElevation(values[2]);
        stationList.push_back(station);
    }
    // std::list::sort is stable, and unique keeps the first of each run of equal codes, so among
    // duplicate codes the station met first in the list survives.
    stationList.sort(stationCmpLT);
    stationList.unique(stationCmpEQ);
    std::fclose(in);
    return true;
}
