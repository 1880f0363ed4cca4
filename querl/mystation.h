#ifndef QUERL_MYSTATION_H
#define QUERL_MYSTATION_H

#include <iostream>
#include <list>
#include <string>

class MyStation {
public:
    MyStation();
    MyStation(const MyStation&) = default;
    MyStation& operator=(const MyStation&) = default;
    virtual ~MyStation();

    std::string code() const { return myCode; }
    double latitude() const { return myLatitude; }
    double longitude() const { return myLongitude; }
    double elevation() const { return myElevation; }

    void setCode(const std::string& _myCode) { myCode = _myCode; }
    void setLatitude(double _myLatitude) { myLatitude = _myLatitude; }
    void setLongitude(double _myLongitude) { myLongitude = _myLongitude; }
    void setElevation(double _myElevation) { myElevation = _myElevation; }

    std::string myCode;
    double myLatitude;
    double myLongitude;
    double myElevation;
};

bool stationCmpLT(MyStation s1, MyStation s2);
bool stationCmpEQ(MyStation s1, MyStation s2);

// Reads a station file of PDAS info lines; the list comes back sorted by code
// with the first station of each code. Refusal lines go to messages.
bool inputStations(std::string filename, std::list<MyStation>& stationList, std::ostream& messages);

#endif
