#include "kestrum/kestrum.h"
#include "kestrum/fixed_text.h"
#include "querl/invariant.h"
#include "querl/longitude.h"
#include "querl/output_failure.h"
#include "querl/relocation_log.h"
#include "querl/run_file_names.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include <jama/jama_svd.h>
#include <tnt/tnt_array1d.h>
#include <tnt/tnt_array2d.h>

Kestrum* kestrumObj = nullptr;

Kestrum::KMRelocationParams::KMRelocationParams()
    : startDepth(-10.0),
      iterMax(10),
      iterRunMax(10),
      stdDevCutP(10.0),
      stdDevCutS(10.0),
      minWeight(0.1),
      sWeight(0.5),
      locAccuracy(0.05),
      residualCut(2.0),
      resCutRatio(2)
{
}

Kestrum::KMRelocationParams::~KMRelocationParams() {}

// index is the caller's to set; it starts at the not-set mark so that copying
// a fresh pick never reads an indeterminate value.
Kestrum::KMPick::KMPick(std::string _stationCode, double _pickTime, std::string _phaseHint, Polarity _polarity,
                        int _weight)
    : stationCode(_stationCode),
      pickTime(_pickTime),
      phaseHint(_phaseHint),
      polarity(_polarity),
      weight(_weight),
      isArrival(false),
      timeResidual(-9999.0f),
      relocatedWeight(-9999.0f),
      distance(-9999.0f),
      azimuth(-9999.0f),
      index(-9999)
{
}

Kestrum::KMOrigin::KMOrigin()
    : originTime(-9999.0), rms(-9999.0f), gap(-9999.0f), largestCond(-9999.0), lastCond(-9999.0)
{
}

// Without an arrival there is no gap to measure; it stays at the not-set mark.
float Kestrum::KMOrigin::setGap()
{
    std::vector<float> azimuths;
    for (const KMPick& p : pickList) {
        if (p.isArrival) azimuths.push_back(p.azimuth);
    }
    if (azimuths.empty()) {
        gap = -9999.0f;
        return gap;
    }
    std::sort(azimuths.begin(), azimuths.end());

    float largest = std::numeric_limits<float>::lowest();
    if (azimuths.size() > 1) {
        std::vector<float> diffs(azimuths.size());
        std::adjacent_difference(azimuths.begin(), azimuths.end(), diffs.begin());
        largest = std::max(largest, *std::max_element(diffs.begin() + 1, diffs.end()));
    }
    float wrap = (360.0f - azimuths.back()) + azimuths.front();
    if (wrap > largest) largest = wrap;
    gap = largest;
    return gap;
}

Kestrum::Kestrum() : pToSVelocityRatio(-9999.0f), tt1d(nullptr) {}

Kestrum::~Kestrum() {}

Kestrum::Recording::Recording(Kestrum& _locator) : locator(_locator)
{
    QUERL_INVARIANT(locator.recorder == nullptr);
    locator.recorder = &kept;
}

Kestrum::Recording::~Recording()
{
    locator.recorder = nullptr;
}

Kestrum::Writes Kestrum::Recording::take()
{
    return std::move(kept);
}

int res_comp(const void* a, const void* b)
{
    double x = *static_cast<const double*>(a);
    double y = *static_cast<const double*>(b);
    if (x > y) return -1;
    if (x < y) return 1;
    return 0;
}

namespace {

// The order qsort with res_comp gives here: largest first, equal values in
// their order, as glibc's qsort is a merge sort. A NaN, which res_comp finds
// equal to everything, leaves the order to the algorithm, so qsort sorts it.
void sortLikeQsort(double* values, int n)
{
    if (std::any_of(values, values + n, [](double v) { return std::isnan(v); })) {
        std::qsort(values, static_cast<size_t>(n), sizeof(double), res_comp);
        return;
    }
    const std::greater<double> larger;
    if (n > 32) {
        std::stable_sort(values, values + n, larger);
        return;
    }
    for (int i = 1; i < n; ++i)
        std::rotate(std::upper_bound(values, values + i, values[i], larger), values + i, values + i + 1);
}

} // namespace

// An empty class has no median; 0 keeps its diagnostic columns finite.
double find_median(double* values, int n)
{
    if (n <= 0) return 0.0;
    sortLikeQsort(values, n);
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

namespace {

const double degToRad = 0.017453292519943295;
const double piHalf = 1.5707963267948966;
const double pi = 3.141592653589793;
const double weightFloor = 0.00001;
const double condLimit = 200.0;
const double depthDamping = 0.75;

struct UsedPick {
    const Kestrum::KMPick* pick;
    Position station;
    bool isS;
};

// The label, then each value as " %lf", then the ending: the text of
// printf("label %lf %lf ...ending").
const std::string& fixedLine(std::string& line, const char* label, std::initializer_list<double> values,
                             const char* ending)
{
    line = label;
    for (double v : values) {
        line += ' ';
        appendFixed6(line, v);
    }
    line += ending;
    return line;
}

// The log is an output like any other: start-up has made sure it opens, so
// an open, a write or a file it must not be that comes later ends the run.
// Without a log, a relocation writes none. A relocation's lines for
// standard output go through here too, so that a recorder that is not null
// keeps every piece in call order; it keeps the log's pieces even without a
// log, so that writing them again does what a relocation would do then.
class DebugLog {
public:
    // A relocation writes tens of kilobytes; a larger buffer saves most of
    // the write calls. One log is open at a time.
    DebugLog(const std::optional<RelocationLog>& log, Kestrum::Writes* recorder)
        : file(log ? log->openForARelocation() : nullptr), recorder(recorder)
    {
        static char buffer[1 << 16];
        if (file != nullptr) std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
    }
    // Reached with the log open only when a failure is on its way out; the
    // relocation closes it itself, where a failed close is reported.
    ~DebugLog()
    {
        if (file != nullptr) std::fclose(file);
    }
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    void summary(const Kestrum::Writes::Summary& line)
    {
        print("%lf %8.4f %8.4f %6.3f %03d %03d\n", line.originTime, line.lat, line.lon, line.depth, line.runs,
              line.steps);
        keep(Kestrum::Writes::Sink::LOG_SUMMARY, std::string(), line);
    }

    void write(const std::string& text)
    {
        if (file != nullptr && std::fwrite(text.data(), 1, text.size(), file) != text.size()) failed();
        keep(Kestrum::Writes::Sink::LOG, text, {});
    }

    void toStandardOutput(const std::string& text)
    {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
            writeFailed("standard output", nullptr, errno);
        keep(Kestrum::Writes::Sink::STANDARD_OUTPUT, text, {});
    }

    void close()
    {
        if (file == nullptr) return;
        FILE* closing = file;
        file = nullptr;
        if (std::fclose(closing) != 0) failed();
    }

private:
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (file == nullptr) return;
        va_list args;
        va_start(args, format);
        int written = std::vfprintf(file, format, args);
        va_end(args);
        if (written < 0) failed();
    }

    void keep(Kestrum::Writes::Sink sink, const std::string& text, const Kestrum::Writes::Summary& line)
    {
        if (recorder != nullptr) recorder->pieces.push_back(Kestrum::Writes::Piece{sink, text, line});
    }

    [[noreturn]] static void failed() { writeFailed("relocation log", name, errno); }

    static constexpr const char* name = runFileName::RELOCATION_LOG;
    FILE* file;
    Kestrum::Writes* recorder;
};

double cube(double v)
{
    return v * v * v;
}

double clampStep(double v, double limit)
{
    return std::fabs(v) > limit ? std::copysign(limit, v) : v;
}

// Median absolute deviation of the class, scaled to a residual cut.
double classScale(const std::vector<UsedPick>& used, const std::vector<double>& residual, bool sClass,
                  double cut)
{
    std::vector<double> scratch;
    for (size_t i = 0; i < used.size(); ++i) {
        if (used[i].isS == sClass) scratch.push_back(residual[i]);
    }
    int n = static_cast<int>(scratch.size());
    if (n == 0) return 0.0;
    double median = find_median(scratch.data(), n);
    std::transform(scratch.begin(), scratch.end(), scratch.begin(),
                   [median](double r) { return std::fabs(r - median); });
    double mad = find_median(scratch.data(), n);
    return mad / 0.67449 * cut;
}

bool allFinite(const std::vector<double>& values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

bool systemIsFinite(const TNT::Array2D<double>& A, const std::vector<double>& residual,
                    const std::vector<double>& weight)
{
    for (int i = 0; i < A.dim1(); ++i) {
        if (!std::all_of(A[i], A[i] + A.dim2(), [](double v) { return std::isfinite(v); })) return false;
    }
    return allFinite(residual) && allFinite(weight);
}

}  // namespace

bool Kestrum::relocate(std::list<KMPick> pickList, KMOrigin& origin, bool useOriginAsInitialLocation)
{
    DebugLog log(relocationLog, recorder);

    double origin_time = 0.0;
    Position e_pos(0.0f, 0.0f, 0.0f);
    if (useOriginAsInitialLocation) {
        origin_time = origin.originTime;
        float x = 0.0f;
        float y = 0.0f;
        cart.toXYZ(origin.location.y, origin.location.x, &x, &y);
        e_pos = Position(x, y, origin.location.z);
    } else {
        const KMPick* first = nullptr;
        Position firstStation;
        for (const KMPick& p : pickList) {
            auto st = stationMap.find(p.stationCode);
            if (st == stationMap.end()) continue;
            if (first == nullptr || p.pickTime < first->pickTime) {
                first = &p;
                firstStation = st->second;
            }
        }
        if (first != nullptr) {
            origin_time = first->pickTime;
            e_pos = Position(firstStation.x, firstStation.y, static_cast<float>(rp.startDepth));
        }
    }

    // A pick of a station the locator does not know cannot be used; it comes
    // back as no arrival, and the map is never extended by the lookup.
    std::vector<UsedPick> used;
    std::vector<int> usedIndex;
    for (const KMPick& p : pickList) {
        auto st = stationMap.find(p.stationCode);
        if (st == stationMap.end()) {
            usedIndex.push_back(-1);
            continue;
        }
        usedIndex.push_back(static_cast<int>(used.size()));
        used.push_back(UsedPick{&p, st->second, p.phaseHint == "S"});
    }

    auto evaluate = [&](const UsedPick& u, double vp, double vs, double* row) -> double {
        float angle = -1.0f;
        float T = tt1d(e_pos, u.station, angle);
        double predicted;
        if (u.isS) {
            float sTime = T * pToSVelocityRatio;
            predicted = origin_time + sTime;
        } else {
            predicted = origin_time + T;
        }
        double r = u.pick->pickTime - predicted;
        if (row == nullptr) return r;

        float ain = static_cast<float>(angle * degToRad);
        double v = u.isS ? vs : vp;
        float ex = u.station.x - e_pos.x;
        float ey = u.station.y - e_pos.y;
        float d = std::sqrt(ex * ex + ey * ey);
        double L;
        double depthTerm;
        if (ain < piHalf) {
            L = d / std::sin(ain);
            depthTerm = std::cos(ain) / v;
        } else {
            L = d / std::sin(pi - ain);
            depthTerm = -std::cos(pi - ain) / v;
        }
        // A station at the epicentre has no horizontal direction, even where
        // the ray leaves straight down.
        if (d == 0.0f) L = 0.0;
        row[0] = 1.0;
        if (L == 0.0) {
            row[1] = 0.0;
            row[2] = 0.0;
        } else {
            row[1] = -ex / (v * std::fabs(L));
            row[2] = -ey / (v * std::fabs(L));
        }
        row[3] = depthTerm;
        return r;
    };

    const int runs = std::max(1, rp.iterRunMax);
    const int iterations = std::max(1, rp.iterMax);
    int runsMade = 0;
    int stepsKept = 0;
    double largestCond = std::numeric_limits<double>::lowest();
    double lastCond = -9999.0;
    double rms_all = 0.0;
    std::vector<double> residual;
    std::vector<double> weight;
    std::vector<double> saved;
    std::string line;
    std::string logLines;
    std::string outLines;

    for (int run = 0; run < runs; ++run) {
        const int n = static_cast<int>(used.size());
        const int nS = static_cast<int>(std::count_if(used.begin(), used.end(), [](const UsedPick& u) { return u.isS; }));
        const int nP = n - nS;
        if (n <= 3) {
            log.close();
            return false;
        }
        ++runsMade;
        stepsKept = 0;
        residual.assign(n, 0.0);
        weight.assign(n, 0.0);
        saved.assign(n, 0.0);
        TNT::Array2D<double> A(n, 4, 0.0);
        TNT::Array1D<double> wr(n, 0.0);

        for (int iter = 0; iter < iterations; ++iter) {
            const double vp = velmod.lookupVelocity(-e_pos.z);
            const double vs = vp / pToSVelocityRatio;

            double rms_mean = 0.0;
            double meanP = 0.0;
            double meanS = 0.0;
            rms_all = 0.0;
            for (int i = 0; i < n; ++i) {
                double row[4];
                double r = evaluate(used[i], vp, vs, row);
                residual[i] = r;
                std::copy(row, row + 4, A[i]);
                weight[i] = used[i].isS ? rp.sWeight : 1.0;
                rms_mean += r;
                rms_all += r * r;
                (used[i].isS ? meanS : meanP) += r;
            }
            rms_mean /= n;
            rms_all /= n;
            if (nP > 0) meanP /= nP;
            if (nS > 0) meanS /= nS;

            const double scaleP = classScale(used, residual, false, rp.stdDevCutP);
            const double scaleS = classScale(used, residual, true, rp.stdDevCutS);

            // A class without a usable scale (all residuals at its median)
            // keeps its base weights, like a class too small to judge.
            for (int i = 0; i < n; ++i) {
                const bool isS = used[i].isS;
                const double scale = isS ? scaleS : scaleP;
                const int classCount = isS ? nS : nP;
                const double classMean = isS ? meanS : meanP;
                const bool usable = scale > 0.0 && std::isfinite(scale);
                const double r = residual[i];
                const double base = usable ? 1.0 - cube(std::fabs(r / scale)) : 1.0;
                if (classCount > 3 && usable) {
                    weight[i] *= cube(base);
                    if (weight[i] < weightFloor) weight[i] = weightFloor;
                }
                // Equals "%s %1d %lf %lf %lf \n" of code, 1, r, base and the weight.
                logLines.append(used[i].pick->stationCode.c_str());
                logLines += " 1 ";
                appendFixed6(logLines, r);
                logLines += ' ';
                appendFixed6(logLines, base);
                logLines += ' ';
                appendFixed6(logLines, weight[i]);
                logLines += " \n";
                const double deviation =
                    classCount > 1 ? std::fabs(r - classMean) / std::sqrt(static_cast<double>(classCount - 1)) : 0.0;
                // Equals "(%02d)[%1d]: %lf %lf %lf %lf %lf %lf %lf\n" of i, the class flag and these seven.
                outLines += '(';
                appendZeroPadded(outLines, i, 2);
                outLines += isS ? ")[0]: " : ")[1]: ";
                for (double value : {rms_mean, deviation, r, scaleP, scaleS, base, weight[i]}) {
                    appendFixed6(outLines, value);
                    outLines += ' ';
                }
                outLines.back() = '\n';
            }
            // Nothing else writes to either while the picks are weighed, so
            // their lines leave in one piece each.
            log.write(logLines);
            logLines.clear();
            log.toStandardOutput(outLines);
            outLines.clear();

            double largestWeight = -1.0;
            for (double w : weight) {
                if (w > largestWeight) largestWeight = w;
            }
            for (double& w : weight) w /= largestWeight;

            double sumW = 0.0;
            double sumWR2 = 0.0;
            for (int i = 0; i < n; ++i) {
                saved[i] = residual[i];
                wr[i] = weight[i] * residual[i];
                for (int c = 0; c < 4; ++c) A[i][c] *= weight[i];
                sumW += weight[i];
                sumWR2 += wr[i] * wr[i];
            }
            const double weightedBefore = sumWR2 / sumW;
            const double rmsAllBefore = rms_all;

            // The decomposition never converges on a value that is not
            // finite, so such a system ends the relocation as a failure.
            if (!systemIsFinite(A, residual, weight)) {
                log.close();
                return false;
            }

            JAMA::SVD<double> svd(A);
            TNT::Array2D<double> U;
            TNT::Array2D<double> V;
            TNT::Array1D<double> s;
            svd.getU(U);
            svd.getV(V);
            svd.getSingularValues(s);
            const double cond = svd.cond();
            lastCond = cond;
            if (cond > largestCond) largestCond = cond;

            double t[4];
            for (int k = 0; k < 4; ++k) {
                double sum = 0.0;
                for (int i = 0; i < n; ++i) sum += U[i][k] * wr[i];
                t[k] = s[k] == 0.0 ? 0.0 : sum / s[k];
            }
            double step[4];
            for (int j = 0; j < 4; ++j) {
                step[j] = 0.0;
                for (int k = 0; k < 4; ++k) step[j] += V[j][k] * t[k];
            }
            double dt = step[0];
            double dx = step[1];
            double dy = step[2];
            double dz = step[3];

            const double meanStep = cond > condLimit
                                        ? (std::fabs(dt) + std::fabs(dx) + std::fabs(dy)) / 3.0
                                        : (std::fabs(dt) + std::fabs(dx) + std::fabs(dy) + std::fabs(dz)) / 4.0;
            log.write(fixedLine(line, "B:", {dt, dx, dy, dz, meanStep, rp.locAccuracy}, "\n"));
            if (meanStep < rp.locAccuracy) break;

            dt = clampStep(dt, 5.0);
            dx = clampStep(dx, 30.0);
            dy = clampStep(dy, 30.0);
            dz = clampStep(dz, 30.0);
            log.write(fixedLine(line, "A:", {dt, dx, dy, dz}, " \n\n"));

            origin_time += dt;
            e_pos.x = static_cast<float>(e_pos.x + dx);
            e_pos.y = static_cast<float>(e_pos.y + dy);
            const bool depthMoved = cond <= condLimit;
            if (depthMoved) {
                if (e_pos.z + depthDamping * dz > 0.0) dz = -e_pos.z / depthDamping;
                e_pos.z = static_cast<float>(e_pos.z + depthDamping * dz);
            }

            double newRmsAll = 0.0;
            double newSumWR2 = 0.0;
            for (int i = 0; i < n; ++i) {
                double r = evaluate(used[i], vp, vs, nullptr);
                newRmsAll += r * r;
                newSumWR2 += (weight[i] * r) * (weight[i] * r);
            }
            newRmsAll /= n;
            const double weightedAfter = newSumWR2 / sumW;
            // Equals "Old: %lf New: %lf || Weighted: Old: %lf  New: %lf\n".
            line = "Old: ";
            appendFixed6(line, std::sqrt(rmsAllBefore));
            line += " New: ";
            appendFixed6(line, std::sqrt(newRmsAll));
            line += " || Weighted: Old: ";
            appendFixed6(line, std::sqrt(weightedBefore));
            line += "  New: ";
            appendFixed6(line, std::sqrt(weightedAfter));
            line += '\n';
            log.write(line);
            rms_all = newRmsAll;

            if (weightedAfter > weightedBefore) {
                origin_time -= dt;
                e_pos.x = static_cast<float>(e_pos.x - dx);
                e_pos.y = static_cast<float>(e_pos.y - dy);
                if (depthMoved) e_pos.z = static_cast<float>(e_pos.z - depthDamping * dz);
                rms_all = 0.0;
                for (int i = 0; i < n; ++i) {
                    double r = evaluate(used[i], vp, vs, nullptr);
                    rms_all += r * r;
                }
                rms_all /= n;
                break;
            }
            ++stepsKept;
        }
    }

    origin.rms = static_cast<float>(std::sqrt(rms_all));
    origin.originTime = origin_time;
    float lon = 0.0f;
    float lat = 0.0f;
    cart.toLonLat(e_pos.x, e_pos.y, &lon, &lat);
    origin.location = Position(lat, lon, e_pos.z);
    origin.largestCond = largestCond;
    origin.lastCond = lastCond;
    log.summary({origin_time, lat, lon, e_pos.z, runsMade, stepsKept});

    // The picks are filled in where they are and then moved over whole.
    size_t j = 0;
    for (KMPick& out : pickList) {
        const int i = usedIndex[j++];
        if (i < 0) {
            out.isArrival = false;
        } else {
            const Position& st = used[i].station;
            float slon = 0.0f;
            float slat = 0.0f;
            cart.toLonLat(st.x, st.y, &slon, &slat);
            // Across the convention's cut the station is a turn away as written.
            slon = nearestTurn(slon, lon);
            out.timeResidual = static_cast<float>(saved[i]);
            out.distance = static_cast<float>(origin.location.pythag2d(Position(slat, slon, st.z)));
            out.azimuth = cart.azimuthXYZ(e_pos, st);
            out.isArrival = true;
            out.relocatedWeight = static_cast<float>(weight[i]);
        }
    }
    origin.pickList.splice(origin.pickList.end(), pickList);

    origin.setGap();
    log.close();
    return true;
}

void Kestrum::replay(const Writes& writes) const
{
    DebugLog log(relocationLog, nullptr);
    for (const Writes::Piece& piece : writes.pieces) {
        switch (piece.sink) {
        case Writes::Sink::LOG:
            log.write(piece.text);
            break;
        case Writes::Sink::LOG_SUMMARY:
            log.summary(piece.summary);
            break;
        case Writes::Sink::STANDARD_OUTPUT:
            log.toStandardOutput(piece.text);
            break;
        }
    }
    log.close();
}
