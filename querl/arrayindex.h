#ifndef QUERL_ARRAYINDEX_H
#define QUERL_ARRAYINDEX_H

// Lattice address of a node of the grid of trial hypocentres.
class ArrayPosition {
public:
    ArrayPosition() : i(-1), j(-1), k(-1) {}
    ArrayPosition(int i_, int j_, int k_) : i(i_), j(j_), k(k_) {}
    ArrayPosition(const ArrayPosition&) = default;
    ArrayPosition& operator=(const ArrayPosition&) = default;
    virtual ~ArrayPosition() {}

    int i;
    int j;
    int k;
};

// Grid dimensions; flat node index with x fastest, then y, then z.
class ArrayIndex {
public:
    ArrayIndex() : nx(-1), ny(-1), nz(-1) {}
    ArrayIndex(int nx_, int ny_, int nz_) : nx(nx_), ny(ny_), nz(nz_) {}

    int operator()(int i, int j) const { return i + j * nx; }
    int operator()(int i, int j, int k) const { return i + (j + k * ny) * nx; }
    int operator()(const ArrayPosition& ap) const { return (*this)(ap.i, ap.j, ap.k); }

    bool ok(int i, int j) const { return 0 <= i && i < nx && 0 <= j && j < ny; }
    bool ok(int i, int j, int k) const { return ok(i, j) && 0 <= k && k < nz; }
    int number() const { return nx * ny * nz; }

    int nx;
    int ny;
    int nz;
};

#endif
