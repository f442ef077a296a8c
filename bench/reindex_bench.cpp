// vexa reindex against its two baselines, side by side in one run, on data
// files of 10,000, 100,000 and 1,000,000 records (or the counts given as
// arguments):
//
//   reindex   the vexa program's bulk build: read every record through the
//             library, evaluate the key expression, sort, write the tree
//             bottom up, rename into place;
//   library   the same keys, made beforehand, added one by one with vxakey to
//             a new index (vxicreat, vxiopen, vxakey..., vxiclose);
//   sort      the (key, record number) pairs alone, sorted in index order
//             with std::sort.
//
// Rounds alternate between the three; the medians are printed with the
// ratios the tool must keep at the largest size (at least 5x faster than the
// library's build, within 2x of the sort).  Then check, tree and pack run
// once each on the largest file, to show they handle it, with their times.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vexa.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeyLength = 12;
constexpr int kRounds = 3;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "reindex_bench: %s failed (detail %d)\n", what, _vexaerr);
        std::exit(1);
    }
}

// Runs the vexa program with the arguments, standard output discarded;
// returns the seconds it took.
double run_vexa(const std::vector<std::string> &args, int expected_status = 0) {
    std::fflush(stdout);  // or the child would print what is still buffered
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    require(child >= 0, "fork");
    if (child == 0) {
        std::vector<char *> argv{const_cast<char *>("vexa")};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
        execv(VEXA_TOOL_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    require(waitpid(child, &status, 0) == child, "waitpid");
    const double took = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expected_status) {
        std::fprintf(stderr, "reindex_bench: vexa %s ended with status %d\n", args.front().c_str(),
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        std::exit(1);
    }
    return took;
}

// NAME C 12 (names in a random order, with repeats), AMT N 10 2, DAY D.
std::vector<std::string> make_data(const char *path, int records) {
    vxFIELD fields[3] = {};
    std::strcpy(fields[0].name, "NAME");
    fields[0].type = 'C';
    fields[0].width = kKeyLength;
    std::strcpy(fields[1].name, "AMT");
    fields[1].type = 'N';
    fields[1].width = 10;
    fields[1].decimal = 2;
    std::strcpy(fields[2].name, "DAY");
    fields[2].type = 'D';
    fields[2].width = 8;
    require(vxcreat(path, 3, fields) == SUCCESS, "vxcreat");
    vxDATA *data = nullptr;
    require(vxopen(path, &data) == SUCCESS, "vxopen");
    std::mt19937_64 random(42);
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(records));
    char record[64];  // 30 bytes are used
    for (int i = 1; i <= records; ++i) {
        const uint64_t v = random() % (static_cast<uint64_t>(records) * 3 / 4 + 1);
        std::snprintf(record, sizeof record, "name%08llu%10.2f%04d%02d%02d", static_cast<unsigned long long>(v),
                      static_cast<double>(v % 100000) / 100.0, 1950 + static_cast<int>(v % 70),
                      1 + static_cast<int>(v % 12), 1 + static_cast<int>(v % 28));
        require(vxputr(data, -987, record) == SUCCESS, "vxputr");
        std::string key(record, kKeyLength);
        for (char &c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        keys.push_back(key);
    }
    require(vxclose(data) == SUCCESS, "vxclose");
    return keys;
}

double library_build(const std::vector<std::string> &keys) {
    const Clock::time_point start = Clock::now();
    require(vxicreat("LIB.NDX", "UPPER(NAME)", kKeyLength, 'C') == SUCCESS, "vxicreat");
    vxINDEX *ix = nullptr;
    require(vxiopen("LIB.NDX", &ix) == SUCCESS, "vxiopen");
    for (std::size_t i = 0; i < keys.size(); ++i)
        require(vxakey(ix, keys[i].data(), static_cast<int32_t>(i + 1)) == SUCCESS, "vxakey");
    require(vxiclose(ix) == SUCCESS, "vxiclose");
    return seconds_since(start);
}

struct Pair {
    char key[kKeyLength];
    int32_t recno;
};

double sort_pairs(const std::vector<std::string> &keys) {
    std::vector<Pair> pairs(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::memcpy(pairs[i].key, keys[i].data(), kKeyLength);
        pairs[i].recno = static_cast<int32_t>(i + 1);
    }
    const Clock::time_point start = Clock::now();
    std::sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) {
        const int c = std::memcmp(a.key, b.key, kKeyLength);
        return c != 0 ? c < 0 : a.recno < b.recno;
    });
    const double took = seconds_since(start);
    // Keeps the sort from being optimised away.
    if (pairs.front().recno == 0) std::printf("?");
    return took;
}

}  // namespace

int main(int argc, char **argv) {
    // The sizes to time; the ratios are judged at the largest.
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    std::sort(sizes.begin(), sizes.end());
    char dir[] = "/tmp/reindex_bench.XXXXXX";
    require(mkdtemp(dir) != nullptr, "mkdtemp");
    require(chdir(dir) == 0, "chdir");
    std::printf("reindex (key UPPER(NAME), 12 bytes) against its baselines, %d rounds each, medians\n", kRounds);
    std::printf("%10s %12s %12s %12s %10s %10s\n", "records", "reindex s", "library s", "sort s", "lib/reindex",
                "reindex/sort");
    double t = 0, l = 0, s = 0;
    int records = 0;
    for (int size : sizes) {
        records = size;
        const std::vector<std::string> keys = make_data("P.DBF", records);
        std::vector<double> tool, library, sorting;
        for (int round = 0; round < kRounds; ++round) {
            tool.push_back(run_vexa({"reindex", "P.DBF", "--key", "UPPER(NAME)", "--type", "C", "--output", "BULK.NDX"}));
            library.push_back(library_build(keys));
            sorting.push_back(sort_pairs(keys));
        }
        t = median(tool);
        l = median(library);
        s = median(sorting);
        std::printf("%10d %12.3f %12.3f %12.3f %10.1fx %10.2fx\n", records, t, l, s, l / t, t / s);
    }
    std::printf("at %d records: the library's key-at-a-time build takes %.1fx the reindex (must be >= 5); "
                "the reindex takes %.2fx the sort of the pairs alone (must be <= 2)\n",
                records, l / t, t / s);

    std::printf("\nthe other commands on the same file, once each:\n");
    std::printf("%-34s %8.3f s\n", "vexa reindex --key DAY --type D",
                run_vexa({"reindex", "P.DBF", "--key", "DAY", "--type", "D", "--output", "DAY.NDX"}));
    std::printf("%-34s %8.3f s\n", "vexa check with both indexes",
                run_vexa({"check", "P.DBF", "--index", "BULK.NDX", "--index", "DAY.NDX"}));
    std::printf("%-34s %8.3f s\n", "vexa check of the library's index",
                run_vexa({"check", "P.DBF", "--index", "LIB.NDX"}));
    std::printf("%-34s %8.3f s\n", "vexa tree", run_vexa({"tree", "BULK.NDX"}));
    vxDATA *data = nullptr;
    require(vxopen("P.DBF", &data) == SUCCESS, "vxopen");
    for (int32_t r = 1; r <= records; r += 3) require(vxdelete(data, r) == SUCCESS, "vxdelete");
    require(vxclose(data) == SUCCESS, "vxclose");
    std::printf("%-34s %8.3f s\n", "vexa pack (a third deleted)",
                run_vexa({"pack", "P.DBF", "--index", "BULK.NDX", "--index", "DAY.NDX"}));
    std::printf("%-34s %8.3f s\n", "vexa check after the pack",
                run_vexa({"check", "P.DBF", "--index", "BULK.NDX", "--index", "DAY.NDX"}));
    for (const char *name : {"P.DBF", "BULK.NDX", "DAY.NDX", "LIB.NDX"}) unlink(name);
    require(chdir("/") == 0 && rmdir(dir) == 0, "removing the scratch directory");
    const bool met = l / t >= 5 && t / s <= 2;
    std::printf("\n%s\n", met ? "both ratios met" : "A RATIO IS NOT MET");
    return met ? 0 : 1;
}
