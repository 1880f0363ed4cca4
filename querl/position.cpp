/*
 * Gives Position member-by-member arithmetic and equality, two straight-line distances and a
 * running bounding box. The distances subtract and square in float and take the root in double.
 * checkMinMax widens a min and max pair in place so that it takes in one more point.
 */
#include "querl/position.h"

#include <cmath>
#include <limits>

Position::Position()
    : x(std::numeric_limits<float>::min()),
      y(std::numeric_limits<float>::min()),
      z(std::numeric_limits<float>::min())
{
}

Position::Position(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

Position::Position(float x_, float y_) : x(x_), y(y_), z(0.0f) {}

Position::~Position() {}

Position Position::operator+(const Position& p) const
{
    return Position(x + p.x, y + p.y, z + p.z);
}

Position Position::operator-(const Position& p) const
{
    return Position(x - p.x, y - p.y, z - p.z);
}

// Exact member comparison; nothing in a run compares positions.
bool Position::operator==(const Position& p) const
{
    return x == p.x && y == p.y && z == p.z;
}

bool Position::operator!=(const Position& p) const
{
    return !(*this == p);
}

// Ignores z: for (3,4,9) against (0,0,0), dx 3 and dy 4 give s = 25 and a result of 5.
double Position::pythag2d(const Position& p) const
{
    float dx = x - p.x;
    float dy = y - p.y;
    float s = dx * dx + dy * dy;
    return std::sqrt(static_cast<double>(s));
}

double Position::pythag3d(const Position& p) const
{
    float dx = x - p.x;
    float dy = y - p.y;
    float dz = z - p.z;
    float s = (dx * dx + dy * dy) + dz * dz;
    return std::sqrt(static_cast<double>(s));
}

std::ostream& operator<<(std::ostream& os, Position& p)
{
    os << p.x << " " << p.y << " " << p.z;
    return os;
}

// Only x and y are widened and z is left as it was; with min (1,1) and max (3,3), the point (5,0)
// moves min.y to 0 and max.x to 5.
void checkMinMax(float x, float y, Position& min, Position& max)
{
    if (min.x > x) min.x = x;
    if (min.y > y) min.y = y;
    if (x > max.x) max.x = x;
    if (y > max.y) max.y = y;
}

void checkMinMax(const Position& p, Position& min, Position& max)
{
    if (min.x > p.x) min.x = p.x;
    if (min.y > p.y) min.y = p.y;
    if (min.z > p.z) min.z = p.z;
    if (p.x > max.x) max.x = p.x;
    if (p.y > max.y) max.y = p.y;
    if (p.z > max.z) max.z = p.z;
}
