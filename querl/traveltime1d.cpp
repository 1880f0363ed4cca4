#include "querl/traveltime1d.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Marks a wave that does not exist.
const double noWave = 1e5;
const double degPerRad = 57.2958;
// Layers the head-wave tables were laid out for.
const int tableLayers = 35;

// Horizontal distance covered in layers 1 to jl-1 by a ray of parameter u;
// ratio[l] is vsq[jl] / vsq[l].
double runAbove(const double* ratio, const double* thk, int jl, double u, double usq)
{
    double run = 0.0;
    for (int l = 1; l < jl; ++l) run += thk[l] * u / std::sqrt(ratio[l] - usq);
    return run;
}

// The distance beyond which the head wave of layer lx, with delay tinjLx
// from the source, arrives before the direct ray: taken against the first
// layer, from the source's upwards, with no faster layer above it, else
// against layer 1.
double crossover(const double* v, const double* vsq, const double* thk, int jl, int lx, double tinjLx)
{
    for (int m = jl; m >= 2; --m) {
        double tidm = 0.0;
        for (int l = 1; l < m; ++l) {
            if (vsq[l] >= vsq[m]) {
                tidm = noWave;
                break;
            }
            tidm += thk[l] * std::sqrt(vsq[m] - vsq[l]) / (v[l] * v[m]);
        }
        if (tidm < noWave) return (tinjLx - tidm) * v[lx] * v[m] / (v[lx] - v[m]);
    }
    return tinjLx * v[lx] * v[1] / (v[lx] - v[1]);
}

// The direct ray, with ratio[l] = vsq[jl] / vsq[l] for the layers above
// the source's.
int directWith(const double* v, const double* vsq, const double* thk, const double* ratio, int jl, double tkj,
               double delta, double belowTop, double& tdir, double& u, double& x)
{
    if (jl == 1) {
        double r = std::sqrt(belowTop * belowTop + delta * delta);
        tdir = r / v[1];
        // A source at the receiver leaves vertically, as it does in the limit.
        u = r > 0.0 ? delta / r : 0.0;
        x = delta;
        return 0;
    }

    int lmax = jl;
    double vlmax = v[jl];
    double tklmax = tkj;
    for (int l = 1; l < jl; ++l) {
        if (v[l] > vlmax) {
            lmax = l;
            vlmax = v[l];
            tklmax = thk[l];
        }
    }
    if (tklmax <= 0.05) tklmax = 0.05;

    double hypotenuse = std::sqrt(delta * delta + belowTop * belowTop);
    double ua = hypotenuse > 0.0 ? (v[jl] / vlmax) * delta / hypotenuse : 0.0;
    double ub = (v[jl] / vlmax) * delta / std::sqrt(delta * delta + tklmax * tklmax);
    double uasq = ua * ua;
    double ubsq = ub * ub;
    if (uasq >= 1.0) uasq = 0.99999;
    if (ubsq >= 1.0) ubsq = 0.99999;

    double xa = tkj * ua / std::sqrt(1.0 - uasq);
    double xb = lmax != jl ? tkj * ub / std::sqrt(1.0 - ubsq) : delta;

    double dela = xa + runAbove(ratio, thk, jl, ua, uasq);
    double delb = xb + runAbove(ratio, thk, jl, ub, ubsq);

    double usq = 0.0;
    double del = 0.0;
    for (int kount = 1; kount <= 35; ++kount) {
        if (delb - dela < 0.02) {
            x = 0.5 * (xa + xb);
            u = x / std::sqrt(x * x + tkj * tkj);
            usq = u * u;
            // The correction below needs the distance of a ray; with no
            // iteration behind us, take the one of the midpoint ray.
            if (kount == 1) del = x + runAbove(ratio, thk, jl, u, usq);
            break;
        }
        x = xa + (delta - dela) * (xb - xa) / (delb - dela);
        // Under a thin fast layer the bounds need not bracket the distance;
        // a point outside them can pass the critical ray and give no time.
        if (!(x >= xa && x <= xb)) x = 0.5 * (xa + xb);
        u = x / std::sqrt(x * x + tkj * tkj);
        usq = u * u;
        del = x + runAbove(ratio, thk, jl, u, usq);
        double xtest = del - delta;
        if (std::fabs(xtest) < 0.001) break;
        if (xtest < 0.0) {
            xa = x;
            dela = del;
        } else {
            xb = x;
            delb = del;
        }
    }

    double sum = 0.0;
    for (int l = 1; l < jl; ++l) sum += thk[l] * v[jl] / (vsq[l] * std::sqrt(ratio[l] - usq));
    tdir = std::sqrt(x * x + tkj * tkj) / v[jl] + sum - (u / v[jl]) * (del - delta);
    return 0;
}

// The head wave along each layer below the source's that has one (tid not
// noWave): its delay and least distance, taken from the top of layer jl to
// the source.
void headWaves(const double* v, const double* vsq, int jl, double tkj, int nl, const double* tid, const double* did,
               double* tinj, double* didj)
{
    for (int m = jl + 1; m <= nl; ++m) {
        if (tid[m] == noWave) continue;
        double sqt = std::sqrt(vsq[m] - vsq[jl]);
        tinj[m] = tid[m] - tkj * sqt / (v[m] * v[jl]);
        didj[m] = did[m] - tkj * v[jl] / sqt;
    }
}

// The fastest head wave at distance delta: its layer kk and time tref, 0 and
// noWave when none arrives. Among equal times the shallowest layer wins.
void fastestHeadWave(const double* v, int jl, int nl, const double* tid, const double* tinj, const double* didj,
                     double delta, int& kk, double& tref)
{
    kk = 0;
    tref = noWave;
    for (int m = jl + 1; m <= nl; ++m) {
        double tr = noWave;
        if (tid[m] != noWave) {
            tr = tinj[m] + delta / v[m];
            if (didj[m] > delta) tr = noWave;
        }
        if (tr < tref) {
            tref = tr;
            kk = m;
        }
    }
}

// The crossover distance against the shallowest head wave below the
// source's layer; noWave when no layer carries one.
double crossoverDistance(const double* v, const double* vsq, const double* thk, int jl, int nl, const double* tid,
                         const double* tinj)
{
    int lx = jl + 1;
    while (lx <= nl && tid[lx] == noWave) ++lx;
    return lx <= nl ? crossover(v, vsq, thk, jl, lx, tinj[lx]) : noWave;
}

// What TravelTime1D needs that depends on the model and the source depth but
// not on the distance. A locator step asks for every pick from one source,
// so these are worked out once per depth.
//
// Invariants: while `filled`, every table belongs to the model (nl, v, top)
// and the depth recorded here: vsq, thk and ratio hold nl + 1 entries; tid,
// did, tinj, didj and ainHead hold max(nl, 35) + 1; xovmax is the crossover
// distance, noWave when no head wave exists. While not filled, nothing here
// is read. build fills the tables in place and sets `filled` last, so a
// build that throws leaves them unfilled.
//
// With them TravelTime1D gives, to the bit, what vmodel, refract and direct
// called afresh give; TravelTime1D.DepthTablesEqualTheFreshComputation
// compares the two.
struct DepthTables {
    bool filled = false;
    std::vector<double> v, top;
    double depth = 0.0;
    int nl = -1;
    std::vector<double> vsq, thk;
    std::vector<double> ratio;  // vsq[jl] / vsq[l] above the source's layer
    int jl = 0;
    double tkj = 0.0;
    // Per layer below the source: tiddid's sums, the head wave's delay and
    // least distance from the source, and its take-off angle.
    std::vector<double> tid, did, tinj, didj, ainHead;
    double xovmax = noWave;

    // Bit for bit, so that a signed zero or a NaN is told apart too.
    bool holds(int n, const double* vel, const double* tops, double d) const
    {
        auto same = [](double a, double b) {
            std::uint64_t x, y;
            std::memcpy(&x, &a, sizeof x);
            std::memcpy(&y, &b, sizeof y);
            return x == y;
        };
        if (!filled || n != nl || !same(d, depth)) return false;
        const std::size_t entries = static_cast<std::size_t>(n) + 1;
        return std::equal(vel, vel + entries, v.begin(), same) && std::equal(tops, tops + entries, top.begin(), same);
    }

    // The steps of vmodel and refract that do not read the distance.
    void build(int n, double* vel, double* tops, double d)
    {
        filled = false;
        std::size_t entries = static_cast<std::size_t>(n) + 1;
        v.assign(vel, vel + entries);
        top.assign(tops, tops + entries);
        vsq.assign(entries, 0.0);
        thk.assign(entries, 0.0);
        double* vsqp = vsq.data();
        double* thkp = thk.data();
        vmodel(n, vel, tops, d, vsqp, thkp, jl, tkj);
        ratio.assign(entries, 0.0);
        for (int l = 1; l < jl; ++l) ratio[static_cast<std::size_t>(l)] = vsq[jl] / vsq[l];

        std::size_t tables = static_cast<std::size_t>(std::max(n, tableLayers)) + 1;
        for (std::vector<double>* table : {&tid, &did, &tinj, &didj, &ainHead}) table->assign(tables, 0.0);
        tiddid(jl, n, vel, vsqp, thkp, tid.data(), did.data());
        headWaves(vel, vsqp, jl, tkj, n, tid.data(), did.data(), tinj.data(), didj.data());
        for (int m = jl + 1; m <= n; ++m)
            if (tid[m] != noWave) ainHead[m] = degPerRad * std::asin(vel[jl] / vel[m]);
        // Used only when some head wave arrives.
        xovmax = crossoverDistance(vel, vsqp, thkp, jl, n, tid.data(), tinj.data());

        nl = n;
        depth = d;
        filled = true;
    }
};

} // namespace

tInteger TravelTime1D(tDouble delta, tDouble depth, tInteger nl, tDoubleArray v, tDoubleArray top,
                      tDouble& t, tDouble& ain)
{
    // One set per thread, so that threads calling at once do not share them.
    static thread_local DepthTables tables;
    if (!tables.holds(nl, v, top, depth)) tables.build(nl, v, top, depth);
    const int jl = tables.jl;
    const double tkj = tables.tkj;

    int kk = 0;
    double tref = noWave;
    fastestHeadWave(v, jl, nl, tables.tid.data(), tables.tinj.data(), tables.didj.data(), delta, kk, tref);
    double xovmax = tref == noWave ? noWave : tables.xovmax;
    t = tref;

    if (kk > 0) ain = tables.ainHead[kk];

    if (delta <= xovmax) {
        double tdir = 0.0, u = 0.0, x = 0.0;
        // The direct ray's bounds and its path in layer 1 are measured from
        // the top of layer 1, as the head waves are, so times stay continuous
        // as the source crosses an interface.
        directWith(v, tables.vsq.data(), tables.thk.data(), tables.ratio.data(), jl, tkj, delta, depth - top[1], tdir,
                   u, x);
        if (tref > tdir) {
            t = tdir;
            // From above the top of layer 1 the ray runs down to the receiver.
            ain = tkj < 0.0 ? degPerRad * std::asin(u) : 180.0 - degPerRad * std::asin(u);
        }
    }

    return 0;
}

int vmodel(int nl, double* v, double* top, double depth, double*& vsq, double*& thk, int& jl,
           double& tkj)
{
    for (int i = 1; i <= nl; ++i) vsq[i] = v[i] * v[i];

    int i = 1;
    while (i <= nl && !(top[i] >= depth)) ++i;
    jl = i - 1;
    // A source at or above the top of layer 1 is taken to lie in layer 1, so
    // times stay continuous as it crosses that top.
    if (jl < 1) jl = 1;

    for (int j = 1; j < nl; ++j) thk[j] = top[j + 1] - top[j];
    tkj = depth - top[jl];
    return 0;
}

int tiddid(int jl, int nl, double* v, double* vsq, double* thk, double* tid, double* did)
{
    for (int m = jl + 1; m <= nl; ++m) {
        tid[m] = 0.0;
        did[m] = 0.0;
        double tid1 = 0.0, tid2 = 0.0, did1 = 0.0, did2 = 0.0;
        for (int l = 1; l < m; ++l) {
            if (vsq[l] >= vsq[m]) {
                tid[m] = noWave;
                did[m] = noWave;
                continue;
            }
            double sqt = std::sqrt(vsq[m] - vsq[l]);
            double tim = thk[l] * sqt / (v[l] * v[m]);
            double dimm = thk[l] * v[l] / sqt;
            if (l < jl) {
                tid1 += tim;
                did1 += dimm;
            } else {
                tid2 += tim;
                did2 += dimm;
            }
        }
        if (tid[m] != noWave) {
            tid[m] = tid1 + 2.0 * tid2;
            did[m] = did1 + 2.0 * did2;
        }
    }
    return 0;
}

int refract(int nl, double* v, double* vsq, double* thk, int jl, double tkj, double delta, int& kk,
            double& tref, double& xovmax)
{
    // Sized for the layer count handed in, so a model beyond the tables'
    // nominal size cannot write past them.
    std::size_t entries = static_cast<std::size_t>(std::max(nl, tableLayers)) + 1;
    std::vector<double> tid(entries, 0.0), did(entries, 0.0), tinj(entries, 0.0), didj(entries, 0.0);

    tiddid(jl, nl, v, vsq, thk, tid.data(), did.data());
    headWaves(v, vsq, jl, tkj, nl, tid.data(), did.data(), tinj.data(), didj.data());
    fastestHeadWave(v, jl, nl, tid.data(), tinj.data(), didj.data(), delta, kk, tref);
    xovmax = tref == noWave ? noWave : crossoverDistance(v, vsq, thk, jl, nl, tid.data(), tinj.data());
    return 0;
}

int direct(int, double* v, double* vsq, double* thk, int jl, double tkj, double delta, double belowTop,
           double& tdir, double& u, double& x)
{
    std::vector<double> ratio(static_cast<std::size_t>(std::max(jl, 1)), 0.0);
    for (int l = 1; l < jl; ++l) ratio[static_cast<std::size_t>(l)] = vsq[jl] / vsq[l];
    return directWith(v, vsq, thk, ratio.data(), jl, tkj, delta, belowTop, tdir, u, x);
}

int TestTravelTimes1D()
{
    const int cl = 3;
    tDouble* cv = new tDouble[cl + 1];
    tDouble* ctop = new tDouble[cl + 1];
    const double constTops[cl + 1] = {0.0, 0.0, 100.0, 300.0};
    for (int i = 0; i <= cl; ++i) {
        cv[i] = 1.0;
        ctop[i] = constTops[i];
    }

    const int pl = 9;
    const double tops[pl] = {0.0, 5.0, 10.0, 20.0, 50.0, 80.0, 90.0, 170.0, 280.0};
    const double vels[pl] = {4.59, 5.83, 6.19, 6.44, 6.89, 7.59, 7.94, 8.34, 8.51};
    tDouble* pv = new tDouble[pl + 1];
    tDouble* sv = new tDouble[pl + 1];
    tDouble* ptop = new tDouble[pl + 1];
    for (int i = 1; i <= pl; ++i) {
        ptop[i] = tops[i - 1];
        pv[i] = vels[i - 1];
        sv[i] = vels[i - 1] / 1.75;
    }
    ptop[0] = ptop[1];
    pv[0] = pv[1];
    sv[0] = sv[1];

    tDouble t = 0.0, ain = 0.0;
    for (int ix = 1; ix <= 10; ++ix) {
        double dx = 10.0 * ix;
        for (int iy = 1; iy <= 10; ++iy) {
            double dy = 10.0 * iy;
            TravelTime1D(dx, dy, cl, cv, ctop, t, ain);
            printf("c> dx=%2.0f dy=%2.0f tt=%f ain=%f   %f\n", dx, dy, t, ain, 180.0 - ain);
            TravelTime1D(dx, dy, pl, pv, ptop, t, ain);
            printf("p> dx=%2.0f dy=%2.0f tt=%f ain=%f %f\n", dx, dy, t, ain, 180.0 - ain);
            TravelTime1D(dx, dy, pl, sv, ptop, t, ain);
            printf("s> dx=%2.0f dy=%2.0f tt=%f ain=%f %f\n\n", dx, dy, t, ain, 180.0 - ain);
        }
    }

    delete[] cv;
    delete[] ctop;
    delete[] pv;
    delete[] sv;
    delete[] ptop;
    return 0;
}
