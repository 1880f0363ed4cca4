#ifndef QUERL_MYPICK_H
#define QUERL_MYPICK_H

#include <ostream>
#include <string>

enum Polarity {
    POLARITY_POSITIVE = 0,
    POLARITY_NEGATIVE = 1,
    POLARITY_UNDECIDABLE = 2
};

// One phase pick and what association and relocation attach to it. Its
// identity is the running index. A field added here joins
// FailedRelocations::Key, which must see every input of a relocation.
class MyPick {
public:
    MyPick();
    MyPick(std::string _stationCode, double _pickTime, std::string _phaseHint, std::string _methodID,
           Polarity _polarity, int _weight);
    MyPick(const MyPick&) = default;
    MyPick(MyPick&&) = default;
    MyPick& operator=(const MyPick&) = default;
    MyPick& operator=(MyPick&&) = default;
    virtual ~MyPick();

    bool operator==(const MyPick& mp);
    bool operator!=(const MyPick& mp);
    bool operator<(const MyPick& mp);

    void setOriginTime(float stationTime);
    bool isSPhase() const;

    void writeMeldra(std::ostream& os, float tt);
    const char* writeUnusedString();
    const char* writeString();
    void writeInfo();

    std::string stationCode;
    double pickTime;
    std::string phaseHint;
    std::string methodID;
    Polarity polarity;
    double originTime;
    int weight;
    float timeResidual;
    float relocatedWeight;
    float distance;
    float azimuth;
    std::string originalPhaseHint;
    int index;
};

bool comparePickOriginLT(const MyPick& mp1, const MyPick& mp2);
std::ostream& operator<<(std::ostream& os, MyPick& myPick);

#endif
