#ifndef QUERL_POSITION_H
#define QUERL_POSITION_H

#include <ostream>

// A point in the local Cartesian frame (km east, north, up), or a geographic
// triple (x latitude, y longitude in degrees, z height in km).
class Position {
public:
    Position();
    Position(float x, float y, float z);
    Position(float x, float y);
    Position(const Position& p) = default;
    Position& operator=(const Position& p) = default;
    virtual ~Position();

    Position operator+(const Position& p) const;
    Position operator-(const Position& p) const;
    bool operator==(const Position& p) const;
    bool operator!=(const Position& p) const;

    double pythag2d(const Position& p) const;
    double pythag3d(const Position& p) const;

    float x;
    float y;
    float z;
};

std::ostream& operator<<(std::ostream& os, Position& p);

void checkMinMax(float x, float y, Position& min, Position& max);
void checkMinMax(const Position& p, Position& min, Position& max);

#endif
