/*
 * Holds one phase pick. Its constructors fill every unset number with -9999, and a pick built from
 * given values keeps its given phase hint in originalPhaseHint while phaseHint starts as P.
 * Equality goes by index alone and ordering by pick time, and the writers render a pick as text on
 * streams or in fixed buffers.
 */
#include "querl/mypick.h"

#include <cstdio>
#include <iomanip>
#include <iostream>

namespace {

// Any polarity other than positive or negative, undecidable included, prints as an underscore.
const char* polarityLetter(Polarity polarity)
{
    switch (polarity) {
    case POLARITY_POSITIVE:
        return "U";
    case POLARITY_NEGATIVE:
        return "D";
    default:
        return "_";
    }
}

}

MyPick::MyPick()
    : pickTime(-9999.0),
      phaseHint("P"),
      polarity(POLARITY_UNDECIDABLE),
      originTime(-9999.0),
      weight(-9999),
      timeResidual(-9999.0f),
      relocatedWeight(-9999.0f),
      distance(-9999.0f),
      azimuth(-9999.0f),
      index(-9999)
{
}

MyPick::MyPick(std::string _stationCode, double _pickTime, std::string _phaseHint, std::string _methodID,
               Polarity _polarity, int _weight)
    : stationCode(_stationCode),
      pickTime(_pickTime),
      phaseHint(_phaseHint),
      methodID(_methodID),
      polarity(_polarity),
      originTime(-9999.0),
      weight(_weight),
      timeResidual(-9999.0f),
      relocatedWeight(-9999.0f),
      distance(-9999.0f),
      azimuth(-9999.0f),
      index(-9999)
{
    originalPhaseHint = phaseHint;
    phaseHint = "P";
}

MyPick::~MyPick() {}

// Two picks with the same index are equal even when their stations or times differ.
bool MyPick::operator==(const MyPick& mp)
{
    return index == mp.index;
}

bool MyPick::operator!=(const MyPick& mp)
{
    return index != mp.index;
}

bool MyPick::operator<(const MyPick& mp)
{
    return pickTime < mp.pickTime;
}

bool comparePickOriginLT(const MyPick& mp1, const MyPick& mp2)
{
    return mp1.originTime < mp2.originTime;
}

void MyPick::setOriginTime(float stationTime)
{
    originTime = pickTime - static_cast<double>(stationTime);
}

bool MyPick::isSPhase() const
{
    return phaseHint == "S";
}

void MyPick::writeMeldra(std::ostream& os, float tt)
{
    os << stationCode << " ";
    // Fixed notation and three decimals stay set on the stream after this call, for whatever is
    // written to it next.
    os << std::setprecision(3) << std::fixed;
    os << pickTime << " " << timeResidual << " " << tt << " " << relocatedWeight << " " << phaseHint << " "
       << polarityLetter(polarity);
}

// The text is cut at the buffer's end rather than overrunning it.
const char* MyPick::writeUnusedString()
{
    static char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s %.3lf", stationCode.c_str(), pickTime);
    return buffer;
}

const char* MyPick::writeString()
{
    // Every call overwrites the same buffer, so a returned pointer holds only the text of the
    // latest call.
    static char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s %.3lf %s %s", stationCode.c_str(), pickTime, phaseHint.c_str(),
                  polarityLetter(polarity));
    return buffer;
}

void MyPick::writeInfo()
{
    std::cerr << stationCode << " " << std::fixed << std::setprecision(2) << pickTime << std::endl;
}

std::ostream& operator<<(std::ostream& os, MyPick& myPick)
{
    os << myPick.stationCode << " ";
    os << std::setprecision(3) << std::fixed;
    os << myPick.pickTime << " (" << myPick.phaseHint << ")";
    return os;
}
