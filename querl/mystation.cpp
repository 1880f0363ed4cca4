#include "querl/mystation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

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

bool inputStations(std::string filename, std::list<MyStation>& stationList)
{
    FILE* in = std::fopen(filename.c_str(), "r");
    if (in == nullptr) {
        std::cerr << "[Querl] inputStations: cannot open '" << filename << "'" << std::endl;
        return false;
    }
    char line[256];
    while (!std::feof(in)) {
        std::memset(line, 0, sizeof line);
        if (std::fgets(line, sizeof line, in) == nullptr) {
            if (std::ferror(in)) {
                std::cerr << "[Querl] inputStations: error reading '" << filename << "'" << std::endl;
                std::fclose(in);
                return false;
            }
            continue;
        }
        std::vector<char*> tokens;
        for (char* tok = std::strtok(line, " \t\n"); tok != nullptr; tok = std::strtok(nullptr, " \t\n")) {
            tokens.push_back(tok);
        }
        if (tokens.size() != 16) {
            std::cerr << "[Querl] inputStations: incorrect number of tokens found when reading PDAS info line"
                      << std::endl;
            std::fclose(in);
            return false;
        }
        MyStation station;
        station.setCode(tokens[7]);
        station.setLatitude(std::strtod(tokens[8], nullptr));
        station.setLongitude(std::strtod(tokens[9], nullptr));
        station.setElevation(std::strtod(tokens[10], nullptr));
        stationList.push_back(station);
    }
    stationList.sort(stationCmpLT);
    stationList.unique(stationCmpEQ);
    std::fclose(in);
    return true;
}
