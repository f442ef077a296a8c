// Storing and reading 10,000 memos of 600 characters through the library,
// beside raw programs doing the same work with positioned calls: for stores
// one pwrite of the stream and one of the header's next free block per memo
// (what each store writes), and the stream alone; for reads one pread per
// memo, and 64 KiB preads through the file in order (what reading memos in
// file order takes at the least).  The ratios to the baselines are printed
// after the table.
//
// Counters: memos per second (items_per_second); for the library runs also
// the seeks, writes or reads, and allocations made per memo, counted through
// the file and heap seam.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "ratio_report.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace {

constexpr int kMemos = 10000;
constexpr int64_t kBlock = 512;
const std::string kText(600, 'm');

// 600 characters stored: 9 inserted line breaks and the two end marks.
constexpr int64_t kStoredLength = 620;
constexpr int64_t kStoredBlocks = (kStoredLength + kBlock - 1) / kBlock;

void must(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "memo_bench: %s failed (_vexaerr %d)\n", what, _vexaerr);
        std::abort();
    }
}

vxMEMO *fresh_memo_file() {
    must(vxmcreat("BENCH.DBT") == SUCCESS, "vxmcreat");
    vxMEMO *memo = nullptr;
    must(vxmopen("BENCH.DBT", &memo) == SUCCESS, "vxmopen");
    return memo;
}

// The per-memo call counts of one store or read, counted through the seam.
void count_calls(benchmark::State &state, bool store) {
    vxMEMO *memo = fresh_memo_file();
    char field[10];
    must(vxputm(memo, kText.c_str(), field) == SUCCESS, "vxputm");
    std::vector<char> area(5000);
    {
        vexa::test::FaultPlan plan;
        if (store)
            must(vxputm(memo, kText.c_str(), field) == SUCCESS, "vxputm");
        else
            must(vxgetm(memo, field, area.data()) == SUCCESS, "vxgetm");
        using vexa::test::Call;
        state.counters["seeks_per_memo"] = plan.count(Call::seek);
        state.counters[store ? "writes_per_memo" : "reads_per_memo"] =
            plan.count(store ? Call::write : Call::read);
        state.counters["allocations_per_memo"] = plan.count(Call::allocate);
        // A positioned write is recorded as a seek and a write: one system call.
        state.counters["system_calls_per_memo"] = plan.system_calls();
    }
    must(vxmclose(memo) == SUCCESS, "vxmclose");
}

void BM_vxputm(benchmark::State &state) {
    vexa::test::TempDir dir;
    count_calls(state, true);
    char field[10];
    for (auto _ : state) {
        state.PauseTiming();
        vxMEMO *memo = fresh_memo_file();
        state.ResumeTiming();
        for (int i = 0; i < kMemos; ++i) must(vxputm(memo, kText.c_str(), field) == SUCCESS, "vxputm");
        state.PauseTiming();
        must(vxmclose(memo) == SUCCESS, "vxmclose");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMemos);
}

void BM_vxgetm(benchmark::State &state) {
    vexa::test::TempDir dir;
    count_calls(state, false);
    vxMEMO *memo = fresh_memo_file();
    std::vector<std::string> fields;
    char field[10];
    for (int i = 0; i < kMemos; ++i) {
        must(vxputm(memo, kText.c_str(), field) == SUCCESS, "vxputm");
        fields.emplace_back(field, 10);
    }
    std::vector<char> area(5000);
    for (auto _ : state) {
        for (const std::string &f : fields) must(vxgetm(memo, f.c_str(), area.data()) == SUCCESS, "vxgetm");
        benchmark::DoNotOptimize(area.data());
    }
    // The calls of one pass as timed: the single read counted above comes
    // right after its store, which a pass through a file larger than the
    // cache does not.
    {
        vexa::test::FaultPlan plan;
        for (const std::string &f : fields) must(vxgetm(memo, f.c_str(), area.data()) == SUCCESS, "vxgetm");
        state.counters["pass_reads_per_memo"] = static_cast<double>(plan.count(vexa::test::Call::read)) / kMemos;
    }
    must(vxmclose(memo) == SUCCESS, "vxmclose");
    state.SetItemsProcessed(state.iterations() * kMemos);
}

// The same reads from a file opened afresh: the cache starts empty and is
// filled by the reads themselves, fetching ahead as they go through the file.
void BM_vxgetm_fresh_open(benchmark::State &state) {
    vexa::test::TempDir dir;
    vxMEMO *memo = fresh_memo_file();
    std::vector<std::string> fields;
    char field[10];
    for (int i = 0; i < kMemos; ++i) {
        must(vxputm(memo, kText.c_str(), field) == SUCCESS, "vxputm");
        fields.emplace_back(field, 10);
    }
    must(vxmclose(memo) == SUCCESS, "vxmclose");
    std::vector<char> area(5000);
    int64_t reads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        must(vxmopen("BENCH.DBT", &memo) == SUCCESS, "vxmopen");
        state.ResumeTiming();
        for (const std::string &f : fields) must(vxgetm(memo, f.c_str(), area.data()) == SUCCESS, "vxgetm");
        benchmark::DoNotOptimize(area.data());
        state.PauseTiming();
        must(vxmclose(memo) == SUCCESS, "vxmclose");
        state.ResumeTiming();
    }
    {
        vexa::test::FaultPlan plan;
        must(vxmopen("BENCH.DBT", &memo) == SUCCESS, "vxmopen");
        plan.reset_record();
        for (const std::string &f : fields) must(vxgetm(memo, f.c_str(), area.data()) == SUCCESS, "vxgetm");
        reads = plan.count(vexa::test::Call::read);
        must(vxmclose(memo) == SUCCESS, "vxmclose");
    }
    state.counters["reads_per_memo"] = static_cast<double>(reads) / kMemos;
    state.SetItemsProcessed(state.iterations() * kMemos);
}

// The stream a store writes, already encoded: the raw runs skip the encoding.
std::vector<char> stored_stream() {
    std::vector<char> stream;
    for (int i = 1; i <= 600; ++i) {
        stream.push_back('m');
        if (i % 66 == 0) {
            stream.push_back(static_cast<char>(0x8D));
            stream.push_back(0x0A);
        }
    }
    stream.push_back(0x1A);
    stream.push_back(0x1A);
    return stream;
}

// Where the raw programs put memo i: right after the memos before it.
int64_t raw_block(int i) { return 1 + int64_t{i} * kStoredBlocks; }

void write_raw_header(int fd, int64_t next_free) {
    const auto next = static_cast<uint32_t>(next_free);
    const unsigned char header[4] = {static_cast<unsigned char>(next), static_cast<unsigned char>(next >> 8),
                                     static_cast<unsigned char>(next >> 16), static_cast<unsigned char>(next >> 24)};
    must(::pwrite(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header), "pwrite");
}

// Times kMemos raw stores into a fresh file, `store(fd, stream, i)` writing
// memo i; opening and closing the file stay outside the timing, as the
// library runs keep vxmcreat/vxmopen/vxmclose outside it.
template <class Store>
void time_raw_stores(benchmark::State &state, Store store) {
    vexa::test::TempDir dir;
    const std::vector<char> stream = stored_stream();
    must(static_cast<int64_t>(stream.size()) == kStoredLength, "stream length");
    for (auto _ : state) {
        state.PauseTiming();
        const int fd = ::open("RAW.DBT", O_RDWR | O_CREAT | O_TRUNC, 0666);
        must(fd >= 0, "open");
        state.ResumeTiming();
        for (int i = 0; i < kMemos; ++i) store(fd, stream, i);
        state.PauseTiming();
        ::close(fd);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMemos);
}

// The least a store takes: the stream with one pwrite.  The library's store
// also writes the header's next free block after each stream (below); this
// one shows what that second write costs.
void BM_raw_pwrite(benchmark::State &state) {
    time_raw_stores(state, [](int fd, const std::vector<char> &stream, int i) {
        const off_t at = static_cast<off_t>(raw_block(i) * kBlock);
        must(::pwrite(fd, stream.data(), stream.size(), at) == static_cast<ssize_t>(stream.size()), "pwrite");
    });
}

// What the library's store does at the least: the stream with one pwrite,
// the header with another.
void BM_raw_pwrite_and_header(benchmark::State &state) {
    time_raw_stores(state, [](int fd, const std::vector<char> &stream, int i) {
        const off_t at = static_cast<off_t>(raw_block(i) * kBlock);
        must(::pwrite(fd, stream.data(), stream.size(), at) == static_cast<ssize_t>(stream.size()), "pwrite");
        write_raw_header(fd, raw_block(i) + kStoredBlocks);
    });
}

// A raw file of kMemos stored streams, for the raw reads; its descriptor.
int raw_file_of_memos() {
    const std::vector<char> stream = stored_stream();
    const int fd = ::open("RAW.DBT", O_RDWR | O_CREAT | O_TRUNC, 0666);
    must(fd >= 0, "open");
    for (int i = 0; i < kMemos; ++i) {
        const off_t at = static_cast<off_t>(raw_block(i) * kBlock);
        must(::pwrite(fd, stream.data(), stream.size(), at) == static_cast<ssize_t>(stream.size()), "pwrite");
    }
    return fd;
}

// A memo read with one pread of its blocks, each memo on its own: the raw
// limit for reads in any order.
void BM_raw_pread(benchmark::State &state) {
    vexa::test::TempDir dir;
    const int fd = raw_file_of_memos();
    char blocks[kStoredBlocks * kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kMemos; ++i) {
            const off_t at = static_cast<off_t>(raw_block(i) * kBlock);
            must(::pread(fd, blocks, sizeof blocks, at) > 0, "pread");
            benchmark::DoNotOptimize(blocks);
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * kMemos);
}

// The memos read in file order from 64 KiB preads (the most the library's
// cache fetches at once), each copied out up to its end mark: the raw limit
// for the library's reads in file order.
void BM_raw_pread_in_order(benchmark::State &state) {
    vexa::test::TempDir dir;
    const int fd = raw_file_of_memos();
    constexpr int64_t kChunk = 65536;
    std::vector<char> chunk(kChunk + kStoredBlocks * kBlock);
    std::vector<char> area(5000);
    for (auto _ : state) {
        int64_t first = 0, held = 0;
        for (int i = 0; i < kMemos; ++i) {
            const int64_t at = raw_block(i) * kBlock;
            if (at + kStoredLength > first + held) {
                first = at;
                held = ::pread(fd, chunk.data(), kChunk, static_cast<off_t>(first));
                must(held >= kStoredLength, "pread");
            }
            const char *memo = chunk.data() + (at - first);
            const void *mark = std::memchr(memo, 0x1A, static_cast<std::size_t>(kStoredLength));
            const auto n = static_cast<std::size_t>(static_cast<const char *>(mark) - memo);
            std::memcpy(area.data(), memo, n);
            area[n] = '\0';
            benchmark::DoNotOptimize(area.data());
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * kMemos);
}

}  // namespace

BENCHMARK(BM_vxputm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_pwrite_and_header)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_pwrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vxgetm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vxgetm_fresh_open)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_pread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_pread_in_order)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    return vexa::bench::run_with_ratios(argc, argv,
                                        vexa::bench::pairs({{"BM_vxputm", "BM_raw_pwrite_and_header"},
                                                            {"BM_vxgetm", "BM_raw_pread_in_order"},
                                                            {"BM_vxgetm_fresh_open", "BM_raw_pread_in_order"}}));
}
