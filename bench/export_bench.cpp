// vexa export beside the peers, side by side in one run: CSV against dbview
// (browse mode, comma-delimited, trimmed) and a PostgreSQL script against
// pgdbf, on data files of 10,000, 100,000 and 1,000,000 records (NAME C(20),
// AMOUNT N(12,2), COUNT N(8), DAY D, FLAG L; no memos, which dbview cannot
// read). Every program writes to a file in the same directory through its
// standard output; rounds alternate between the programs and the medians of
// the wall times are reported with their ratio (peer / vexa: above 1 means
// vexa is faster). Each output is checked for its line count, so a program
// that fails cannot look fast.
//
// Run: build/bench/export_bench [ROUNDS] [RECORDS...]   (default 5 rounds)
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vexa.h"

namespace {

void must(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "export_bench: %s failed (_vexaerr %d)\n", what, _vexaerr);
        std::exit(1);
    }
}

vxFIELD field(const char *name, char type, uint8_t width, uint8_t decimal) {
    vxFIELD f{};
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = type;
    f.width = width;
    f.decimal = decimal;
    return f;
}

void make_file(const char *path, int records) {
    const vxFIELD fields[] = {field("NAME", 'C', 20, 0), field("AMOUNT", 'N', 12, 2), field("COUNT", 'N', 8, 0),
                              field("DAY", 'D', 8, 0), field("FLAG", 'L', 1, 0)};
    must(vxcreat(path, 5, fields) == SUCCESS, "vxcreat");
    vxDATA *data = nullptr;
    must(vxopen(path, &data) == SUCCESS, "vxopen");
    std::mt19937 random(42);
    char record[20 + 12 + 8 + 8 + 1 + 1];
    for (int i = 0; i < records; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%-20.20s", ("Customer " + std::to_string(random() % 1000000)).c_str());
        std::memcpy(record, text, 20);
        std::snprintf(text, sizeof text, "%ld.%02ld", static_cast<long>(random() % 2000000) - 1000000,
                      static_cast<long>(random() % 100));
        must(vxatofld(text, 12, 2, record + 20) == SUCCESS, "vxatofld");
        std::snprintf(text, sizeof text, "%8ld", static_cast<long>(random() % 100000000));
        std::memcpy(record + 32, text, 8);
        std::snprintf(text, sizeof text, "%04ld%02ld%02ld", 1900 + static_cast<long>(random() % 130),
                      1 + static_cast<long>(random() % 12), 1 + static_cast<long>(random() % 28));
        std::memcpy(record + 40, text, 8);
        record[48] = random() % 2 ? 'T' : 'F';
        must(vxputr(data, -987, record) == SUCCESS, "vxputr");
    }
    must(vxclose(data) == SUCCESS, "vxclose");
}

// Runs a program with its standard output to `out`; returns the wall time in seconds.
double timed_run(const std::vector<std::string> &argv, const char *out) {
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_WRONLY);
        if (fd < 0 || null < 0) _exit(126);
        dup2(fd, 1);
        dup2(null, 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "export_bench: %s exited with status %d\n", argv[0].c_str(), WEXITSTATUS(status));
        std::exit(1);
    }
    return seconds;
}

long count_lines(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    long lines = 0;
    char chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        lines += std::count(chunk, chunk + n, '\n');
    }
    std::fclose(f);
    return lines;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Contender {
    const char *label;
    std::vector<std::string> argv;
    long extra_lines;  // lines besides one per record
    std::vector<double> times;
};

}  // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    if (rounds < 1) rounds = 1;

    vexa::test::TempDir dir;
    std::printf("export_bench: %d rounds each, medians of wall time; ratio = peer / vexa\n", rounds);
    std::printf("%9s  %-28s %9s %12s\n", "records", "program", "seconds", "records/s");
    bool faster_at_largest = true;
    for (int records : sizes) {
        make_file("BENCH.DBF", records);
        // vexa's CSV has a header row; its script 7 lines around the rows;
        // pgdbf's 5 (BEGIN, DROP, CREATE, COPY, \. + COMMIT on one each).
        std::vector<Contender> contenders = {
            {"vexa export --format csv", {VEXA_TOOL_BINARY, "export", "BENCH.DBF", "--format", "csv", "--quiet"}, 1, {}},
            {"dbview -b -d , -t", {"dbview", "-b", "-d", ",", "-t", "BENCH.DBF"}, 0, {}},
            {"vexa export --format pgsql", {VEXA_TOOL_BINARY, "export", "BENCH.DBF", "--format", "pgsql", "--quiet"}, 13, {}},
            {"pgdbf", {"pgdbf", "BENCH.DBF"}, 6, {}},
        };
        for (int round = 0; round < rounds; ++round) {
            for (Contender &c : contenders) {
                c.times.push_back(timed_run(c.argv, "out.txt"));
                if (round == 0) {
                    long lines = count_lines("out.txt");
                    if (lines < records || lines > records + c.extra_lines) {
                        std::fprintf(stderr, "export_bench: %s wrote %ld lines for %d records\n", c.label, lines,
                                     records);
                        return 1;
                    }
                }
            }
        }
        for (const Contender &c : contenders) {
            double t = median(c.times);
            std::printf("%9d  %-28s %9.3f %12.0f\n", records, c.label, t, records / t);
        }
        double csv = median(contenders[1].times) / median(contenders[0].times);
        double sql = median(contenders[3].times) / median(contenders[2].times);
        std::printf("%9d  ratio dbview / vexa csv: %.2f   pgdbf / vexa pgsql: %.2f\n\n", records, csv, sql);
        if (records == *std::max_element(sizes.begin(), sizes.end())) {
            faster_at_largest = csv > 1.0 && sql > 1.0;
        }
    }
    // Small files measure process start-up more than export; the claim is
    // about the largest size.
    std::printf("vexa faster than both peers at %d records: %s\n", *std::max_element(sizes.begin(), sizes.end()),
                faster_at_largest ? "yes" : "NO");
    return 0;
}
