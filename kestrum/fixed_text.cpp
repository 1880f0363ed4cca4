#include "kestrum/fixed_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

void appendPrintf(std::string& out, const char* format, double v)
{
    char text[512];
    int n = std::snprintf(text, sizeof text, format, v);
    if (n > 0) out.append(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

}  // namespace

// Below 1e6 the scaled value a * 1e6 stays under 2^40, so the product is off
// the exact decimal value by less than 2^-13. Unless its fraction lies that
// close to one half, rounding it gives the digit printf rounds to; near a
// half (and for exact ties, which printf breaks to even) printf decides.
void appendFixed6(std::string& out, double v)
{
    const double a = std::fabs(v);
    if (!(a < 1e6)) {
        appendPrintf(out, "%f", v);
        return;
    }
    const double scaled = a * 1e6;
    // Truncation is the floor here: scaled is not negative.
    const uint64_t whole = static_cast<uint64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    if (std::fabs(fraction - 0.5) < 1e-3) {
        appendPrintf(out, "%f", v);
        return;
    }
    const uint64_t units = whole + (fraction > 0.5 ? 1 : 0);
    char text[32];
    char* end = text;
    if (std::signbit(v)) *end++ = '-';
    end = std::to_chars(end, text + sizeof text, units / 1000000).ptr;
    *end++ = '.';
    // The six decimals, two at a time.
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    uint32_t micro = static_cast<uint32_t>(units % 1000000);
    for (int pair = 2; pair >= 0; --pair) {
        const char* digits = pairs + 2 * (micro % 100);
        end[2 * pair] = digits[0];
        end[2 * pair + 1] = digits[1];
        micro /= 100;
    }
    out.append(text, static_cast<size_t>(end + 6 - text));
}

void appendZeroPadded(std::string& out, int v, int width)
{
    char text[48];
    if (v < 0) {
        int n = std::snprintf(text, sizeof text, "%0*d", width, v);
        out.append(text, static_cast<size_t>(n));
        return;
    }
    char* end = std::to_chars(text, text + sizeof text, v).ptr;
    const int digits = static_cast<int>(end - text);
    if (digits < width) out.append(static_cast<size_t>(width - digits), '0');
    out.append(text, static_cast<size_t>(end - text));
}
