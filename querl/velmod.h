#ifndef QUERL_VELMOD_H
#define QUERL_VELMOD_H

#include <cstdio>
#include <iostream>
#include <list>
#include <string>

#include "querl/traveltime1d.h"

// One line of the velocity-model file.
class VelModItem {
public:
    VelModItem() : v(-1.0), top(-1.0) {}
    VelModItem(const VelModItem&) = default;
    VelModItem& operator=(const VelModItem&) = default;
    virtual ~VelModItem() {}

    tDouble v;
    tDouble top;
};

// Layered P-velocity model; copies share the arrays, which live until exit.
class VelMod {
public:
    VelMod();
    VelMod(const VelMod&) = default;
    VelMod& operator=(const VelMod&) = default;
    virtual ~VelMod();

    // Refusal lines go to messages.
    bool create(std::string velmodFilename, std::ostream& messages);
    double lookupVelocity(double depth) const;

    tInteger nl;
    tDouble* v;
    tDouble* top;
};

// name is how the refusal lines call the file; they go to messages.
bool loadVelMod(FILE* in, std::list<VelModItem>& items, const std::string& name, std::ostream& messages);

#endif
