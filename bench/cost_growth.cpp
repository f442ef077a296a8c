// How the cost of an operation grows with the file: appends, sequential and
// random reads at 10^4 to 10^7 records of 42 bytes; key additions (random
// order), exact searches and an ordered scan at 10^4 to 10^6 keys; physical
// moves (vxputr before record 1 and a flush, vxrmvr of record 1) against the
// bytes they move.  Each beside its raw baseline in the same run:
//
//   records   the same bytes with positioned calls in the library's pattern:
//             12 records and the count per pair of pwrites, 504-byte preads;
//   keys      the node transfers alone: as many 512-byte preads (and pwrites
//             for additions) at random blocks of a file of the index's size
//             as the library makes per key, counted through its file seam on
//             a sample of the same work (the B-tree work itself is not in it);
//   moves     the tail moved by one record in pieces of up to 1 MiB, one pread
//             and one pwrite each, then the count.
//
// Prints one table: nanoseconds per operation (per KiB moved for moves), the
// ratio library / raw, and the library's system calls per operation.  Runs in
// $TMPDIR (a tmpfs such as /dev/shm keeps the disk out of the figures).
//
//   cost_growth [LARGEST_POWER_OF_TEN]   (7 by default: 10^7 records; make bench-growth)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace {

using vexa::test::Call;
using vexa::test::FaultPlan;

constexpr int kRecsize = 42;
constexpr int kData = kRecsize - 1;
constexpr int kHdrlen = 32 * 2 + 34;  // two fields
constexpr int kPerBuffer = 511 / kRecsize;
constexpr int kPerLoad = 512 / kRecsize;
constexpr int kRandomReads = 100000;
constexpr int kKeyLength = 10;
constexpr int64_t kBlock = 512;
constexpr int64_t kTransfer = int64_t{1} << 20;
constexpr int kSample = 1000;

[[noreturn]] void die(const char *what) {
    std::fprintf(stderr, "cost_growth: %s failed (_vexaerr %d)\n", what, _vexaerr);
    std::exit(1);
}
void must(bool ok, const char *what) {
    if (!ok) die(what);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Row {
    std::string operation;
    int64_t n;
    double library_ns;
    double raw_ns;
    double calls;  // the library's system calls per operation
    // The key rows' raw column is the node transfers alone, with none of the
    // tree's work, so a ratio against it would say nothing: it is left out.
    bool comparable = true;
};
std::vector<Row> rows;

void print_row(const Row &r) {
    char ratio[16] = "-";
    if (r.comparable) std::snprintf(ratio, sizeof ratio, "%.2f", r.library_ns / r.raw_ns);
    std::printf("%-34s %10lld %12.1f %12.1f %7s %10.3f\n", r.operation.c_str(), static_cast<long long>(r.n),
                r.library_ns, r.raw_ns, ratio, r.calls);
    std::fflush(stdout);
}

// A record's field bytes.
std::string record_of(int64_t i) {
    char r[kRecsize + 1];
    std::snprintf(r, sizeof r, "%8lld%-33lld", static_cast<long long>(i % 100000000), static_cast<long long>(i * 7919));
    return std::string(r, kData);
}

// The record as the file holds it: the deletion flag, then the fields.
std::string stored_record(int64_t i) {
    std::string r(1, ' ');
    r.append(record_of(i));
    return r;
}

off_t at_record(int64_t recno) { return static_cast<off_t>(kHdrlen + (recno - 1) * kRecsize); }

void create_data(const char *name) {
    vxFIELD fields[2] = {{"ID", 'N', 8, 0}, {"NAME", 'C', 33, 0}};
    must(vxcreat(name, 2, fields) == SUCCESS, "vxcreat");
}

// --- records ----------------------------------------------------------------

double library_append(int64_t n, double *calls) {
    create_data("G.DBF");
    vxDATA *db = nullptr;
    must(vxopen("G.DBF", &db) == SUCCESS, "vxopen");
    const std::string r = record_of(1);
    const double start = now();
    for (int64_t i = 0; i < n; ++i) must(vxputr(db, -987, r.data()) == SUCCESS, "vxputr");
    must(vxclose(db) == SUCCESS, "vxclose");
    const double t = now() - start;
    // The calls of kSample more appends (and the close), counted apart.
    must(vxopen("G.DBF", &db) == SUCCESS, "vxopen");
    {
        FaultPlan plan;
        for (int i = 0; i < kSample; ++i) must(vxputr(db, -987, r.data()) == SUCCESS, "vxputr");
        must(vxclose(db) == SUCCESS, "vxclose");
        *calls = static_cast<double>(plan.system_calls()) / kSample;
    }
    return t;
}

double raw_append(int64_t n) {
    create_data("R.DBF");
    const int fd = ::open("R.DBF", O_RDWR);
    must(fd >= 0, "open");
    char buffer[512];
    const std::string r = stored_record(1);
    const double start = now();
    int32_t count = 0;
    int nbuf = 0;
    const auto flush = [&] {
        buffer[nbuf * kRecsize] = 0x1A;
        const ssize_t bytes = nbuf * kRecsize + 1;
        must(::pwrite(fd, buffer, static_cast<std::size_t>(bytes), at_record(count + 1)) == bytes, "pwrite");
        count += nbuf;
        nbuf = 0;
        must(::pwrite(fd, &count, 4, 4) == 4, "pwrite");
    };
    for (int64_t i = 0; i < n; ++i) {
        std::memcpy(buffer + nbuf * kRecsize, r.data(), kRecsize);
        if (++nbuf == kPerBuffer) flush();
    }
    if (nbuf) flush();
    must(::pwrite(fd, &count, 4, 4) == 4, "pwrite");
    ::close(fd);
    return now() - start;
}

double library_reads(const std::vector<int32_t> &order, double *calls) {
    vxDATA *db = nullptr;
    must(vxopen("G.DBF", &db) == SUCCESS, "vxopen");
    char rec[kRecsize + 1];
    uint8_t status = 0;
    const double start = now();
    for (int32_t r : order) must(vxgetr(db, r, rec, &status) == SUCCESS, "vxgetr");
    const double t = now() - start;
    {
        FaultPlan plan;
        const std::size_t sample = std::min<std::size_t>(order.size(), 12 * kSample);
        for (std::size_t i = 0; i < sample; ++i) must(vxgetr(db, order[i], rec, &status) == SUCCESS, "vxgetr");
        *calls = static_cast<double>(plan.system_calls()) / static_cast<double>(sample);
    }
    must(vxclose(db) == SUCCESS, "vxclose");
    return t;
}

// The raw reader: a 504-byte load from the record asked for, kept while the
// next record asked for is in it.
double raw_reads(const std::vector<int32_t> &order) {
    const int fd = ::open("G.DBF", O_RDONLY);
    must(fd >= 0, "open");
    char buffer[512];
    char rec[kRecsize];
    int64_t first = 0, held = 0;
    long sum = 0;
    const double start = now();
    for (int32_t n : order) {
        if (n < first || n >= first + held) {
            const ssize_t got = ::pread(fd, buffer, kPerLoad * kRecsize, at_record(n));
            must(got >= kRecsize, "pread");
            first = n;
            held = got / kRecsize;
        }
        std::memcpy(rec, buffer + (n - first) * kRecsize + 1, kData);
        sum += rec[3];
    }
    const double t = now() - start;
    ::close(fd);
    must(sum != 0, "raw read");
    return t;
}

void record_rows(int64_t n, std::mt19937_64 &rng) {
    double calls = 0;
    const double lib_append = library_append(n, &calls);
    const double raw = raw_append(n);
    rows.push_back({"append (vxputr -987)", n, lib_append / n * 1e9, raw / n * 1e9, calls});
    print_row(rows.back());
    ::unlink("R.DBF");
    // The appended file holds n + kSample records; the reads cover the first n.
    std::vector<int32_t> sequential(static_cast<std::size_t>(n));
    std::iota(sequential.begin(), sequential.end(), 1);
    const double lib_seq = library_reads(sequential, &calls);
    const double raw_seq = raw_reads(sequential);
    rows.push_back({"sequential read (vxgetr)", n, lib_seq / n * 1e9, raw_seq / n * 1e9, calls});
    print_row(rows.back());
    std::vector<int32_t> random(kRandomReads);
    for (int32_t &r : random) r = static_cast<int32_t>(rng() % static_cast<uint64_t>(n)) + 1;
    const double lib_rand = library_reads(random, &calls);
    const double raw_rand = raw_reads(random);
    rows.push_back({"random read (vxgetr)", n, lib_rand / kRandomReads * 1e9, raw_rand / kRandomReads * 1e9, calls});
    print_row(rows.back());
}

// --- moves ------------------------------------------------------------------

// One move of the whole tail of a file of n records, through the library.
double library_move(int64_t n, bool insert, double *calls) {
    vxDATA *db = nullptr;
    must(vxopen("G.DBF", &db) == SUCCESS, "vxopen");
    const std::string r = record_of(0);
    FaultPlan plan;
    const double start = now();
    if (insert) {
        must(vxputr(db, 1, r.data()) == SUCCESS, "vxputr before record 1");
        must(vxflush(db) == SUCCESS, "vxflush");
    } else {
        must(vxrmvr(db, 1) == SUCCESS, "vxrmvr");
    }
    const double t = now() - start;
    *calls = plan.system_calls();
    must(vxclose(db) == SUCCESS, "vxclose");
    (void)n;
    return t;
}

double raw_move(int64_t n, bool insert) {
    const int fd = ::open("G.DBF", O_RDWR);
    must(fd >= 0, "open");
    const int64_t tail = n * kRecsize + 1;
    std::vector<char> piece(static_cast<std::size_t>(std::min(tail, kTransfer)));
    const double start = now();
    if (insert) {
        int64_t remaining = tail;
        int64_t end = at_record(1) + tail;
        while (remaining > 0) {
            const int64_t size = std::min(remaining, kTransfer);
            const int64_t at = end - size;
            must(::pread(fd, piece.data(), static_cast<std::size_t>(size), at) == size, "pread");
            must(::pwrite(fd, piece.data(), static_cast<std::size_t>(size), at + kRecsize) == size, "pwrite");
            remaining -= size;
            end = at;
        }
        const std::string r = stored_record(0);
        must(::pwrite(fd, r.data(), kRecsize, at_record(1)) == kRecsize, "pwrite");
        const auto count = static_cast<int32_t>(n + 1);
        must(::pwrite(fd, &count, 4, 4) == 4, "pwrite");
    } else {
        int64_t remaining = tail - kRecsize;
        int64_t at = at_record(2);
        while (remaining > 0) {
            const ssize_t got = ::pread(fd, piece.data(), static_cast<std::size_t>(std::min(remaining, kTransfer)), at);
            must(got > 0, "pread");
            must(::pwrite(fd, piece.data(), static_cast<std::size_t>(got), at - kRecsize) == got, "pwrite");
            at += got;
            remaining -= got;
        }
        const auto count = static_cast<int32_t>(n - 1);
        must(::pwrite(fd, &count, 4, 4) == 4, "pwrite");
        must(::ftruncate(fd, at - kRecsize) == 0, "ftruncate");
    }
    const double t = now() - start;
    ::close(fd);
    return t;
}

// A file of exactly n records for the moves, written with plain calls.
void data_file_of(int64_t n) {
    create_data("G.DBF");
    const int fd = ::open("G.DBF", O_RDWR);
    must(fd >= 0, "open");
    std::vector<char> chunk;
    const std::string r = stored_record(1);
    int64_t written = 0;
    while (written < n) {
        const int64_t k = std::min<int64_t>(n - written, 100000);
        chunk.clear();
        for (int64_t i = 0; i < k; ++i) chunk.insert(chunk.end(), r.begin(), r.end());
        must(::pwrite(fd, chunk.data(), chunk.size(), at_record(written + 1)) == static_cast<ssize_t>(chunk.size()),
             "pwrite");
        written += k;
    }
    const char end = 0x1A;
    must(::pwrite(fd, &end, 1, at_record(n + 1)) == 1, "pwrite");
    const auto count = static_cast<int32_t>(n);
    must(::pwrite(fd, &count, 4, 4) == 4, "pwrite");
    ::close(fd);
}

void move_rows(int64_t n) {
    for (const bool insert : {true, false}) {
        const int rounds = n >= 1000000 ? 1 : 3;
        std::vector<double> lib, raw;
        double calls = 0;
        for (int round = 0; round < rounds; ++round) {
            data_file_of(n);
            lib.push_back(library_move(n, insert, &calls));
            data_file_of(n);
            raw.push_back(raw_move(n, insert));
        }
        std::sort(lib.begin(), lib.end());
        std::sort(raw.begin(), raw.end());
        const double bytes = static_cast<double>(n * kRecsize + 1);
        rows.push_back({insert ? "insert move, ns per KiB moved" : "removal move, ns per KiB moved", n,
                        lib[lib.size() / 2] / bytes * 1024e9, raw[raw.size() / 2] / bytes * 1024e9, calls});
        print_row(rows.back());
    }
}

// --- keys -------------------------------------------------------------------

std::string key_of(uint64_t v) {
    char key[16];
    std::snprintf(key, sizeof key, "K%09llu", static_cast<unsigned long long>(v % 1000000000));
    return std::string(key, kKeyLength);
}

// The time of `reads` 512-byte preads and `writes` pwrites at random blocks
// of a file of `blocks` blocks.
double node_io(int64_t blocks, int64_t reads, int64_t writes, std::mt19937_64 &rng) {
    const int fd = ::open("IO.NDX", O_RDWR | O_CREAT | O_TRUNC, 0666);
    must(fd >= 0, "open");
    must(::ftruncate(fd, blocks * kBlock) == 0, "ftruncate");
    std::vector<int64_t> at(static_cast<std::size_t>(std::max(reads, writes)));
    for (int64_t &a : at) a = static_cast<int64_t>(rng() % static_cast<uint64_t>(blocks)) * kBlock;
    char block[kBlock] = {};
    const double start = now();
    for (int64_t i = 0; i < reads; ++i)
        must(::pread(fd, block, kBlock, at[static_cast<std::size_t>(i)]) == kBlock, "pread");
    for (int64_t i = 0; i < writes; ++i)
        must(::pwrite(fd, block, kBlock, at[static_cast<std::size_t>(i)]) == kBlock, "pwrite");
    const double t = now() - start;
    ::close(fd);
    ::unlink("IO.NDX");
    return t;
}

int64_t index_blocks() {
    const int fd = ::open("G.NDX", O_RDONLY);
    must(fd >= 0, "open");
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return std::max<int64_t>(1, size / kBlock);
}

void key_rows(int64_t n, std::mt19937_64 &rng) {
    std::vector<std::string> keys(static_cast<std::size_t>(n));
    std::vector<uint64_t> values(static_cast<std::size_t>(n));
    std::iota(values.begin(), values.end(), uint64_t{0});
    std::shuffle(values.begin(), values.end(), rng);
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = key_of(values[i] * 7 + 3);

    must(vxicreat("G.NDX", "NAME", kKeyLength, 'C') == SUCCESS, "vxicreat");
    vxINDEX *ix = nullptr;
    must(vxiopen("G.NDX", &ix) == SUCCESS, "vxiopen");
    double start = now();
    for (std::size_t i = 0; i < keys.size(); ++i)
        must(vxakey(ix, keys[i].data(), static_cast<int32_t>(i + 1)) == SUCCESS, "vxakey");
    must(vxiclose(ix) == SUCCESS, "vxiclose");
    const double add = now() - start;
    // kSample more additions of new keys, their calls counted.
    double add_reads = 0, add_writes = 0;
    must(vxiopen("G.NDX", &ix) == SUCCESS, "vxiopen");
    {
        FaultPlan plan;
        for (int i = 0; i < kSample; ++i) {
            const std::string key = key_of(rng() % 1000000000 * 7 + 5);  // never one of the keys above
            must(vxakey(ix, key.data(), static_cast<int32_t>(n + i + 1)) == SUCCESS, "vxakey");
        }
        must(vxiclose(ix) == SUCCESS, "vxiclose");
        add_reads = static_cast<double>(plan.count(Call::read)) / kSample;
        add_writes = static_cast<double>(plan.count(Call::write)) / kSample;
    }
    const int64_t blocks = index_blocks();
    const double add_raw = node_io(blocks, static_cast<int64_t>(add_reads * static_cast<double>(n)),
                                   static_cast<int64_t>(add_writes * static_cast<double>(n)), rng);
    rows.push_back({"key addition, random order (vxakey)", n, add / static_cast<double>(n) * 1e9,
                    add_raw / static_cast<double>(n) * 1e9, add_reads + add_writes, false});
    print_row(rows.back());

    const int64_t searches = std::min<int64_t>(n, 100000);
    std::vector<std::size_t> order(static_cast<std::size_t>(searches));
    for (std::size_t &o : order) o = static_cast<std::size_t>(rng() % static_cast<uint64_t>(n));
    must(vxiopen("G.NDX", &ix) == SUCCESS, "vxiopen");
    int32_t recno = 0;
    start = now();
    for (std::size_t o : order) must(vxtkey(ix, keys[o].data(), &recno) == SUCCESS, "vxtkey");
    const double search = now() - start;
    double search_reads = 0;
    {
        FaultPlan plan;
        for (int i = 0; i < kSample; ++i)
            must(vxtkey(ix, keys[order[static_cast<std::size_t>(i) % order.size()]].data(), &recno) == SUCCESS,
                 "vxtkey");
        search_reads = static_cast<double>(plan.system_calls()) / kSample;
    }
    const double search_raw = node_io(blocks, static_cast<int64_t>(search_reads * static_cast<double>(searches)), 0, rng);
    rows.push_back({"exact search (vxtkey)", n, search / static_cast<double>(searches) * 1e9,
                    search_raw / static_cast<double>(searches) * 1e9, search_reads, false});
    print_row(rows.back());

    char key[kKeyLength + 1];
    int64_t seen = 0;
    FaultPlan plan;
    start = now();
    must(vxrewind(ix) == SUCCESS, "vxrewind");
    while (vxnkey(ix, key, &recno) == SUCCESS) ++seen;
    const double scan = now() - start;
    must(seen == n + kSample, "scan: every key once");
    const double scan_calls = static_cast<double>(plan.system_calls()) / static_cast<double>(seen);
    must(vxiclose(ix) == SUCCESS, "vxiclose");
    const double scan_raw = node_io(blocks, plan.count(Call::read), 0, rng);
    rows.push_back({"ordered scan (vxnkey)", n, scan / static_cast<double>(seen) * 1e9,
                    scan_raw / static_cast<double>(seen) * 1e9, scan_calls, false});
    print_row(rows.back());
    ::unlink("G.NDX");
}

}  // namespace

int main(int argc, char **argv) {
    const int largest = argc > 1 ? std::clamp(std::atoi(argv[1]), 4, 7) : 7;
    vexa::test::TempDir dir;
    std::mt19937_64 rng(12);
    std::printf("%-34s %10s %12s %12s %7s %10s\n", "operation", "n", "library ns", "raw ns", "ratio", "calls/op");
    int64_t n = 10000;
    for (int p = 4; p <= largest; ++p, n *= 10) {
        record_rows(n, rng);
        move_rows(n);
        if (p <= 6) key_rows(n, rng);
        ::unlink("G.DBF");
    }
    return 0;
}
