// Record access through the library on 1,000,000 records of 42 bytes (NAME
// C(20), AMOUNT N(12,2), DAY D(8), FLAG L(1)), beside the physical limit of
// the same work: the same bytes moved with plain positioned calls (pread,
// pwrite) under the same discipline (a 512-byte buffer, 12 records per pwrite
// and the 4-byte count per flush; one 504-byte pread per read that misses the
// buffer; moves in pieces of up to 1 MiB, one pread and one pwrite each).
// Moves also run beside the floor of a crash-safe move: the same discipline
// with each piece written a second time into a fresh journal file beside the
// data file, as the library's journal lays it out (slot k % 2 of two, the
// 80-byte header with the first piece, the library's piece size), created
// and removed by each move, without the checks.
// When shapelib is installed, its tuple calls run the same appends and reads.
//
// Records are prepared before the clock starts.  Counter: records per second
// (items_per_second).  Run: build/bench/data_bench --benchmark_repetitions=5
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#ifdef VEXA_HAVE_SHAPELIB
#include <shapefil.h>
#endif

#include "data/record_move.h"
#include "ratio_report.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kRandomReads = 100000;
constexpr int kRemovalFile = 100000;
constexpr int kData = 41;                 // a record without its flag byte
constexpr int kRecsize = kData + 1;
constexpr int kHdrlen = 32 * 4 + 34;      // four descriptors
constexpr int kPerBuffer = 511 / kRecsize;  // new records before a flush: 12
constexpr int kPerLoad = 512 / kRecsize;    // records per load: 12
constexpr int kTransfer = 1 << 20;  // the raw move's piece
const char *const kFile = "BENCH.DBF";

void must(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "data_bench: %s failed (_vexaerr %d)\n", what, _vexaerr);
        std::abort();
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

void create_empty(const char *name) {
    const vxFIELD fields[] = {field("NAME", 'C', 20, 0), field("AMOUNT", 'N', 12, 2), field("DAY", 'D', 8, 0),
                              field("FLAG", 'L', 1, 0)};
    must(vxcreat(name, 4, fields) == SUCCESS, "vxcreat");
}

// kRecords records of field data, laid end to end, made once.
const std::vector<char> &records() {
    static const std::vector<char> all = [] {
        std::vector<char> v(static_cast<std::size_t>(kRecords) * kData);
        char amount[13];
        for (int i = 0; i < kRecords; ++i) {
            char *r = v.data() + static_cast<std::size_t>(i) * kData;
            char name[21];
            std::snprintf(name, sizeof name, "customer %-11d", i + 1);
            std::memcpy(r, name, 20);
            const std::string typed = std::to_string(i % 100000) + "." + std::to_string(10 + i % 90);
            must(vxatofld(typed.c_str(), 12, 2, amount) == SUCCESS, "vxatofld");
            std::memcpy(r + 20, amount, 12);
            std::snprintf(name, sizeof name, "19%02d%02d%02d", 50 + i % 50, 1 + i % 12, 1 + i % 28);
            std::memcpy(r + 32, name, 8);
            r[40] = i % 2 ? 'T' : 'F';
        }
        return v;
    }();
    return all;
}

const char *record(int i) { return records().data() + static_cast<std::size_t>(i) * kData; }

// A file of n records written through the library.
void write_file(const char *name, int n) {
    create_empty(name);
    vxDATA *h = nullptr;
    must(vxopen(name, &h) == SUCCESS, "vxopen");
    for (int i = 0; i < n; ++i) must(vxputr(h, -987, record(i)) == SUCCESS, "vxputr");
    must(vxclose(h) == SUCCESS, "vxclose");
}

const std::vector<int32_t> &random_recnos() {
    static const std::vector<int32_t> picks = [] {
        std::mt19937 gen(20240229);
        std::uniform_int_distribution<int32_t> pick(1, kRecords);
        std::vector<int32_t> v(kRandomReads);
        for (auto &r : v) r = pick(gen);
        return v;
    }();
    return picks;
}

int open_raw(const char *name) {
    const int fd = ::open(name, O_RDWR);
    must(fd >= 0, "open");
    return fd;
}

off_t at_record(int64_t recno) { return static_cast<off_t>(kHdrlen + (recno - 1) * kRecsize); }

// --- appends ---------------------------------------------------------------

void BM_vxputr_append(benchmark::State &state) {
    vexa::test::TempDir dir;
    (void)records();
    for (auto _ : state) {
        state.PauseTiming();
        create_empty(kFile);
        vxDATA *h = nullptr;
        must(vxopen(kFile, &h) == SUCCESS, "vxopen");
        state.ResumeTiming();
        for (int i = 0; i < kRecords; ++i) must(vxputr(h, -987, record(i)) == SUCCESS, "vxputr");
        must(vxclose(h) == SUCCESS, "vxclose");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// 12 records and the end mark per pwrite behind the last record, then the
// count with a second pwrite; the close rewrites date and count once.
void BM_raw_append(benchmark::State &state) {
    vexa::test::TempDir dir;
    (void)records();
    char buffer[512];
    for (auto _ : state) {
        state.PauseTiming();
        create_empty(kFile);
        const int fd = open_raw(kFile);
        state.ResumeTiming();
        int32_t count = 0;
        int nbuf = 0;
        const auto flush = [&] {
            buffer[nbuf * kRecsize] = 0x1A;
            const off_t at = at_record(count + 1);
            const ssize_t n = nbuf * kRecsize + 1;
            must(::pwrite(fd, buffer, n, at) == n, "pwrite");
            count += nbuf;
            nbuf = 0;
            must(::pwrite(fd, &count, 4, 4) == 4, "pwrite");
        };
        for (int i = 0; i < kRecords; ++i) {
            char *r = buffer + nbuf * kRecsize;
            r[0] = ' ';
            std::memcpy(r + 1, record(i), kData);
            if (++nbuf == kPerBuffer) flush();
        }
        if (nbuf) flush();
        const unsigned char date_and_count[7] = {124, 2, 29, static_cast<unsigned char>(count),
                                                 static_cast<unsigned char>(count >> 8),
                                                 static_cast<unsigned char>(count >> 16),
                                                 static_cast<unsigned char>(count >> 24)};
        must(::pwrite(fd, date_and_count, 7, 1) == 7, "pwrite");
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// --- sequential and random reads -------------------------------------------

void BM_vxgetr_sequential(benchmark::State &state) {
    vexa::test::TempDir dir;
    write_file(kFile, kRecords);
    vxDATA *h = nullptr;
    must(vxopen(kFile, &h) == SUCCESS, "vxopen");
    char rec[kData];
    uint8_t status = 0;
    for (auto _ : state) {
        for (int32_t n = 1; n <= kRecords; ++n) must(vxgetr(h, n, rec, &status) == SUCCESS, "vxgetr");
        benchmark::DoNotOptimize(rec);
    }
    must(vxclose(h) == SUCCESS, "vxclose");
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The raw reader's buffer: a load of up to 12 records from the record asked
// for (one pread), kept while the next record asked for is in it.
struct RawReader {
    explicit RawReader(int descriptor) : fd(descriptor) {}
    int fd;
    char buffer[512];
    int64_t first = 0, held = 0;

    void get(int32_t n, char *rec, uint8_t *status) {
        if (n < first || n >= first + held) {
            const ssize_t got = ::pread(fd, buffer, kPerLoad * kRecsize, at_record(n));
            must(got >= kRecsize, "read");
            first = n;
            held = got / kRecsize;
        }
        const char *r = buffer + (n - first) * kRecsize;
        *status = r[0] == ' ' ? 0 : 1;
        std::memcpy(rec, r + 1, kData);
    }
};

void BM_raw_sequential(benchmark::State &state) {
    vexa::test::TempDir dir;
    write_file(kFile, kRecords);
    RawReader reader(open_raw(kFile));
    char rec[kData];
    uint8_t status = 0;
    for (auto _ : state) {
        reader.held = 0;
        for (int32_t n = 1; n <= kRecords; ++n) reader.get(n, rec, &status);
        benchmark::DoNotOptimize(rec);
    }
    ::close(reader.fd);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_vxgetr_random(benchmark::State &state) {
    vexa::test::TempDir dir;
    write_file(kFile, kRecords);
    const auto &picks = random_recnos();
    vxDATA *h = nullptr;
    must(vxopen(kFile, &h) == SUCCESS, "vxopen");
    char rec[kData];
    uint8_t status = 0;
    for (auto _ : state) {
        for (int32_t n : picks) must(vxgetr(h, n, rec, &status) == SUCCESS, "vxgetr");
        benchmark::DoNotOptimize(rec);
    }
    must(vxclose(h) == SUCCESS, "vxclose");
    state.SetItemsProcessed(state.iterations() * kRandomReads);
}

void BM_raw_random(benchmark::State &state) {
    vexa::test::TempDir dir;
    write_file(kFile, kRecords);
    const auto &picks = random_recnos();
    RawReader reader(open_raw(kFile));
    char rec[kData];
    uint8_t status = 0;
    for (auto _ : state) {
        for (int32_t n : picks) reader.get(n, rec, &status);
        benchmark::DoNotOptimize(rec);
    }
    ::close(reader.fd);
    state.SetItemsProcessed(state.iterations() * kRandomReads);
}

// --- changes ----------------------------------------------------------------

void BM_vxupdr_every(benchmark::State &state) {
    vexa::test::TempDir dir;
    write_file(kFile, kRecords);
    vxDATA *h = nullptr;
    must(vxopen(kFile, &h) == SUCCESS, "vxopen");
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int32_t n = 1; n <= kRecords; ++n)
            must(vxupdr(h, n, record((n + round) % kRecords)) == SUCCESS, "vxupdr");
        must(vxflush(h) == SUCCESS, "vxflush");
    }
    must(vxclose(h) == SUCCESS, "vxclose");
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// Each block of 12 records: one pread, the changes in memory, one pwrite back.
void BM_raw_update_every(benchmark::State &state) {
    vexa::test::TempDir dir;
    write_file(kFile, kRecords);
    const int fd = open_raw(kFile);
    char buffer[512];
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int32_t first = 1; first <= kRecords; first += kPerLoad) {
            const off_t at = at_record(first);
            const ssize_t got = ::pread(fd, buffer, kPerLoad * kRecsize, at);
            must(got >= kRecsize, "read");
            const int held = static_cast<int>(got / kRecsize);
            for (int k = 0; k < held; ++k) {
                char *r = buffer + k * kRecsize;
                r[0] = ' ';
                std::memcpy(r + 1, record((first + k + round) % kRecords), kData);
            }
            must(::pwrite(fd, buffer, held * kRecsize, at) == held * kRecsize, "pwrite");
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// --- removal of record 1 of 100,000 -----------------------------------------

// Puts the removal file back to its 100,000 records before each removal.
struct RemovalFixture {
    std::vector<char> original;
    RemovalFixture() {
        write_file("TEMPLATE.DBF", kRemovalFile);
        const vexa::test::Bytes b = vexa::test::read_file("TEMPLATE.DBF");
        original.assign(b.begin(), b.end());
    }
    void reset() const {
        const int fd = ::open(kFile, O_RDWR | O_CREAT | O_TRUNC, 0666);
        must(fd >= 0, "open");
        must(::write(fd, original.data(), original.size()) == static_cast<ssize_t>(original.size()), "write");
        ::close(fd);
    }
};

void BM_vxrmvr_first(benchmark::State &state) {
    vexa::test::TempDir dir;
    const RemovalFixture fixture;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.reset();
        vxDATA *h = nullptr;
        must(vxopen(kFile, &h) == SUCCESS, "vxopen");
        state.ResumeTiming();
        must(vxrmvr(h, 1) == SUCCESS, "vxrmvr");
        state.PauseTiming();
        must(vxclose(h) == SUCCESS, "vxclose");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t{kRemovalFile - 1} * kRecsize + 1));
}

// The tail moves down by one record in pieces of up to 1 MiB, first piece
// first: a pread and a pwrite one record lower each; then the count.  The
// buffer is no larger than the tail, as the library's.
void BM_raw_remove_first(benchmark::State &state) {
    vexa::test::TempDir dir;
    const RemovalFixture fixture;
    const int64_t tail = int64_t{kRemovalFile - 1} * kRecsize + 1;
    std::vector<char> piece(static_cast<std::size_t>(std::min<int64_t>(tail, kTransfer)));
    for (auto _ : state) {
        state.PauseTiming();
        fixture.reset();
        const int fd = open_raw(kFile);
        state.ResumeTiming();
        int64_t remaining = tail;
        off_t at = at_record(2);
        while (remaining > 0) {
            const auto size = static_cast<std::size_t>(std::min<int64_t>(remaining, kTransfer));
            const ssize_t got = ::pread(fd, piece.data(), size, at);
            must(got > 0, "pread");
            must(::pwrite(fd, piece.data(), static_cast<std::size_t>(got), at - kRecsize) == got, "pwrite");
            at += got;
            remaining -= got;
        }
        const int32_t count = kRemovalFile - 1;
        must(::pwrite(fd, &count, 4, 4) == 4, "pwrite");
        state.PauseTiming();
        ::close(fd);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t{kRemovalFile - 1} * kRecsize + 1));
}

// The floor of a journalled move: a piece read, written into its slot of a
// fresh journal (the header in front of the first one), then in place.
// `at(k)` and `to(k)` place piece k of `size(k)` bytes.
class RawJournal {
public:
    explicit RawJournal(int64_t payload)
        : payload_(payload),
          piece_(vexa::data::move_settings().piece),
          work_(static_cast<std::size_t>(kHead + payload + kSlotHead + piece_)) {}
    int64_t piece() const { return piece_; }

    template <class At, class To, class Size>
    void move(int fd, int64_t pieces, At at, To to, Size size) {
        const int jfd = ::open("BENCH.DBF-journal", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        must(jfd >= 0, "open journal");
        char *slot = work_.data() + kHead + payload_;
        char *bytes = slot + kSlotHead;
        for (int64_t k = 0; k < pieces; ++k) {
            const int64_t n = size(k);
            must(::pread(fd, bytes, static_cast<std::size_t>(n), at(k)) == n, "pread");
            std::memcpy(slot, &k, sizeof k);
            const char *from = k == 0 ? work_.data() : slot;
            const int64_t length = (k == 0 ? kHead + payload_ : 0) + kSlotHead + n;
            const off_t where = k == 0 ? 0 : kHead + payload_ + (k % 2) * (kSlotHead + piece_);
            must(::pwrite(jfd, from, static_cast<std::size_t>(length), where) == length, "pwrite journal");
            must(::pwrite(fd, bytes, static_cast<std::size_t>(n), to(k)) == n, "pwrite");
        }
        ::close(jfd);
        journal_open_ = true;
    }
    // The journal goes once the count (and cut) are written.
    void remove() {
        if (journal_open_) must(::unlink("BENCH.DBF-journal") == 0, "unlink");
        journal_open_ = false;
    }

private:
    static constexpr int64_t kHead = 80;
    static constexpr int64_t kSlotHead = 32;
    int64_t payload_;
    int64_t piece_;
    std::vector<char> work_;
    bool journal_open_ = false;
};

// The removal's floor: BM_raw_remove_first with the journal.
void BM_raw_remove_first_journalled(benchmark::State &state) {
    vexa::test::TempDir dir;
    const RemovalFixture fixture;
    const int64_t tail = int64_t{kRemovalFile - 1} * kRecsize + 1;
    RawJournal journal(0);
    const int64_t piece = std::min(tail, journal.piece());
    const int64_t pieces = (tail + piece - 1) / piece;
    const int64_t start = at_record(2);
    for (auto _ : state) {
        state.PauseTiming();
        fixture.reset();
        const int fd = open_raw(kFile);
        state.ResumeTiming();
        journal.move(
            fd, pieces, [&](int64_t k) { return start + k * piece; },
            [&](int64_t k) { return start + k * piece - kRecsize; },
            [&](int64_t k) { return std::min(piece, tail - k * piece); });
        const int32_t count = kRemovalFile - 1;
        must(::pwrite(fd, &count, 4, 4) == 4, "pwrite");
        journal.remove();
        state.PauseTiming();
        ::close(fd);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t{kRemovalFile - 1} * kRecsize + 1));
}

// --- insertion before record 1 of 100,000 ----------------------------------

void BM_vxputr_insert_first(benchmark::State &state) {
    vexa::test::TempDir dir;
    const RemovalFixture fixture;
    const char *record = records().data();
    for (auto _ : state) {
        state.PauseTiming();
        fixture.reset();
        vxDATA *h = nullptr;
        must(vxopen(kFile, &h) == SUCCESS, "vxopen");
        state.ResumeTiming();
        must(vxputr(h, 1, record) == SUCCESS, "vxputr");
        must(vxflush(h) == SUCCESS, "vxflush");
        state.PauseTiming();
        must(vxclose(h) == SUCCESS, "vxclose");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t{kRemovalFile} * kRecsize + 1));
}

// The same removal and insertion with the record move journal switched off
// (a setting only this benchmark uses), so that its cost shows beside them.
struct JournalOff {
    JournalOff() { vexa::data::move_settings().journal = false; }
    ~JournalOff() { vexa::data::move_settings().journal = true; }
};

void BM_vxrmvr_first_unjournalled(benchmark::State &state) {
    const JournalOff off;
    BM_vxrmvr_first(state);
}

void BM_vxputr_insert_first_unjournalled(benchmark::State &state) {
    const JournalOff off;
    BM_vxputr_insert_first(state);
}

// The whole tail moves up by one record in pieces of up to 1 MiB, last piece
// first: a pread and a pwrite one record higher each; then the new record
// into the gap and the count, a pwrite each.
void BM_raw_insert_first(benchmark::State &state) {
    vexa::test::TempDir dir;
    const RemovalFixture fixture;
    const int64_t tail = int64_t{kRemovalFile} * kRecsize + 1;
    std::vector<char> piece(static_cast<std::size_t>(std::min<int64_t>(tail, kTransfer)));
    char record[kRecsize];
    record[0] = ' ';
    std::memcpy(record + 1, records().data(), kData);
    for (auto _ : state) {
        state.PauseTiming();
        fixture.reset();
        const int fd = open_raw(kFile);
        state.ResumeTiming();
        int64_t remaining = tail;
        off_t end = at_record(1) + remaining;
        while (remaining > 0) {
            const int64_t size = std::min<int64_t>(remaining, kTransfer);
            const off_t at = end - size;
            must(::pread(fd, piece.data(), static_cast<std::size_t>(size), at) == size, "pread");
            must(::pwrite(fd, piece.data(), static_cast<std::size_t>(size), at + kRecsize) == size, "pwrite");
            remaining -= size;
            end = at;
        }
        must(::pwrite(fd, record, kRecsize, at_record(1)) == kRecsize, "pwrite");
        const int32_t count = kRemovalFile + 1;
        must(::pwrite(fd, &count, 4, 4) == 4, "pwrite");
        state.PauseTiming();
        ::close(fd);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t{kRemovalFile} * kRecsize + 1));
}

// The insertion's floor: BM_raw_insert_first with the journal, which holds
// the new record too.
void BM_raw_insert_first_journalled(benchmark::State &state) {
    vexa::test::TempDir dir;
    const RemovalFixture fixture;
    const int64_t tail = int64_t{kRemovalFile} * kRecsize + 1;
    RawJournal journal(kRecsize);
    const int64_t piece = std::min(tail, journal.piece());
    const int64_t pieces = (tail + piece - 1) / piece;
    const int64_t start = at_record(1);
    const auto size = [&](int64_t k) { return std::min(piece, tail - k * piece); };
    const auto at = [&](int64_t k) { return start + tail - k * piece - size(k); };
    char record[kRecsize];
    record[0] = ' ';
    std::memcpy(record + 1, records().data(), kData);
    for (auto _ : state) {
        state.PauseTiming();
        fixture.reset();
        const int fd = open_raw(kFile);
        state.ResumeTiming();
        journal.move(fd, pieces, at, [&](int64_t k) { return at(k) + kRecsize; }, size);
        must(::pwrite(fd, record, kRecsize, start) == kRecsize, "pwrite");
        const int32_t count = kRemovalFile + 1;
        must(::pwrite(fd, &count, 4, 4) == 4, "pwrite");
        journal.remove();
        state.PauseTiming();
        ::close(fd);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t{kRemovalFile} * kRecsize + 1));
}

#ifdef VEXA_HAVE_SHAPELIB
// --- shapelib's tuple calls on the same record shape ------------------------

DBFHandle shapelib_create(const char *name) {
    DBFHandle h = DBFCreate(name);
    must(h != nullptr, "DBFCreate");
    must(DBFAddField(h, "NAME", FTString, 20, 0) >= 0, "DBFAddField");
    must(DBFAddField(h, "AMOUNT", FTDouble, 12, 2) >= 0, "DBFAddField");
    must(DBFAddNativeFieldType(h, "DAY", 'D', 8, 0) >= 0, "DBFAddNativeFieldType");
    must(DBFAddNativeFieldType(h, "FLAG", 'L', 1, 0) >= 0, "DBFAddNativeFieldType");
    return h;
}

// Whole records with their flag byte, as the tuple calls take them.
const std::vector<char> &tuples() {
    static const std::vector<char> all = [] {
        std::vector<char> v(static_cast<std::size_t>(kRecords) * kRecsize);
        for (int i = 0; i < kRecords; ++i) {
            char *t = v.data() + static_cast<std::size_t>(i) * kRecsize;
            t[0] = ' ';
            std::memcpy(t + 1, record(i), kData);
        }
        return v;
    }();
    return all;
}

void *tuple(int i) { return const_cast<char *>(tuples().data()) + static_cast<std::size_t>(i) * kRecsize; }

void BM_shapelib_append(benchmark::State &state) {
    vexa::test::TempDir dir;
    (void)tuples();
    for (auto _ : state) {
        state.PauseTiming();
        DBFHandle h = shapelib_create("SHP.DBF");
        state.ResumeTiming();
        for (int i = 0; i < kRecords; ++i) must(DBFWriteTuple(h, i, tuple(i)) != 0, "DBFWriteTuple");
        DBFClose(h);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

DBFHandle shapelib_file() {
    DBFHandle h = shapelib_create("SHP.DBF");
    for (int i = 0; i < kRecords; ++i) must(DBFWriteTuple(h, i, tuple(i)) != 0, "DBFWriteTuple");
    DBFClose(h);
    h = DBFOpen("SHP.DBF", "rb");
    must(h != nullptr && DBFGetRecordCount(h) == kRecords, "DBFOpen");
    return h;
}

void BM_shapelib_sequential(benchmark::State &state) {
    vexa::test::TempDir dir;
    DBFHandle h = shapelib_file();
    char rec[kData];
    for (auto _ : state) {
        for (int i = 0; i < kRecords; ++i) {
            const char *t = DBFReadTuple(h, i);
            must(t != nullptr, "DBFReadTuple");
            std::memcpy(rec, t + 1, kData);
        }
        benchmark::DoNotOptimize(rec);
    }
    DBFClose(h);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_shapelib_random(benchmark::State &state) {
    vexa::test::TempDir dir;
    DBFHandle h = shapelib_file();
    const auto &picks = random_recnos();
    char rec[kData];
    for (auto _ : state) {
        for (int32_t n : picks) {
            const char *t = DBFReadTuple(h, n - 1);
            must(t != nullptr, "DBFReadTuple");
            std::memcpy(rec, t + 1, kData);
        }
        benchmark::DoNotOptimize(rec);
    }
    DBFClose(h);
    state.SetItemsProcessed(state.iterations() * kRandomReads);
}
#endif

}  // namespace

BENCHMARK(BM_vxputr_append)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_append)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vxgetr_sequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_sequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vxgetr_random)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_random)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vxupdr_every)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_update_every)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vxrmvr_first)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vxrmvr_first_unjournalled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_remove_first)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_remove_first_journalled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vxputr_insert_first)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vxputr_insert_first_unjournalled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_insert_first)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_insert_first_journalled)->Unit(benchmark::kMillisecond);
#ifdef VEXA_HAVE_SHAPELIB
BENCHMARK(BM_shapelib_append)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_shapelib_sequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_shapelib_random)->Unit(benchmark::kMillisecond);
#endif

int main(int argc, char **argv) {
    // Moves beside both floors: the plain move and the journalled one.
    const std::map<std::string, std::vector<std::string>> baselines = {
        {"BM_vxputr_append", {"BM_raw_append"}},
        {"BM_vxgetr_sequential", {"BM_raw_sequential"}},
        {"BM_vxgetr_random", {"BM_raw_random"}},
        {"BM_vxupdr_every", {"BM_raw_update_every"}},
        {"BM_vxrmvr_first", {"BM_raw_remove_first", "BM_raw_remove_first_journalled"}},
        {"BM_vxrmvr_first_unjournalled", {"BM_raw_remove_first"}},
        {"BM_vxputr_insert_first", {"BM_raw_insert_first", "BM_raw_insert_first_journalled"}},
        {"BM_vxputr_insert_first_unjournalled", {"BM_raw_insert_first"}},
        {"BM_raw_remove_first_journalled", {"BM_raw_remove_first"}},
        {"BM_raw_insert_first_journalled", {"BM_raw_insert_first"}}};
    return vexa::bench::run_with_ratios(argc, argv, {"raw", "raw + journal"}, [&](const std::string &name) {
        const auto at = baselines.find(name);
        return at == baselines.end() ? std::vector<std::string>() : at->second;
    });
}
