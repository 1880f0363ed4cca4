/*
 * Shared plumbing for the fuzz harnesses: a scratch directory made under TMPDIR or /tmp and
 * removed at exit, file helpers that use names relative to it, a way to send stdout to /dev/null,
 * and an abort that reports a broken property. enterScratchDirectory must run first.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <unistd.h>

namespace {

// Empty until enterScratchDirectory succeeds.
std::string scratch;

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return std::remove(path);
}

// Not through the shell: a harness may stand in for system() itself.
void removeScratch()
{
    // Leaves the directory before deleting it, and skips the removal if no directory was ever
    // made.
    if (scratch.empty() || chdir("/") != 0) return;
    // FTW_DEPTH removes contents before their directory. FTW_PHYS deletes symlinks rather than
    // following them.
    if (nftw(scratch.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0) std::perror(scratch.c_str());
}

}

void enterScratchDirectory()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp fills in the XXXXXX.
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/querl-fuzz-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr || chdir(templ.c_str()) != 0) {
        std::perror("scratch directory");
        std::abort();
    }
    scratch = templ;
    std::atexit(removeScratch);
}

void silenceStandardOutput()
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("/dev/null");
}

void writeInput(const std::string& name, const uint8_t* data, size_t size)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    // trunc keeps a shorter input from leaving old bytes behind.
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void writeText(const std::string& name, const std::string& text)
{
    writeInput(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string readText(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened yields an empty string.
    text << in.rdbuf();
    return text.str();
}

void propertyBroken(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "property broken: %s: %s\n", what, detail.c_str());
    std::abort();
}
