// Storing and reading 10,000 memos of 600 characters through the library,
// beside raw programs doing the same work with plain system calls: one seek
// and 512-byte pieces (the classic discipline), and one pwrite or pread per
// memo (the least the work takes); for stores each also with the header write
// each store makes after its stream.
//
// Counters: memos per second (items_per_second); for the library runs also
// the seeks, writes or reads, and allocations made per memo, counted through
// the file and heap seam.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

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
    must(vxmclose(memo) == SUCCESS, "vxmclose");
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

// One seek, then the memo's 512-byte piece and its short last piece.
void seek_and_write_pieces(int fd, const std::vector<char> &stream, int i) {
    const off_t at = static_cast<off_t>(raw_block(i) * kBlock);
    must(::lseek(fd, at, SEEK_SET) == at, "lseek");
    must(::write(fd, stream.data(), kBlock) == kBlock, "write");
    const auto rest = static_cast<std::size_t>(kStoredLength - kBlock);
    must(::write(fd, stream.data() + kBlock, rest) == static_cast<ssize_t>(rest), "write");
}

void BM_raw_store(benchmark::State &state) { time_raw_stores(state, seek_and_write_pieces); }

// The raw store with what crash safety adds to each memo: the header's next
// free block written after the memo's blocks, one 4-byte positioned write.
// BM_raw_store stays the limit of the format's own work, so that the two
// ratios show apart what the library costs and what the header write costs.
void BM_raw_store_and_header(benchmark::State &state) {
    time_raw_stores(state, [](int fd, const std::vector<char> &stream, int i) {
        seek_and_write_pieces(fd, stream, i);
        write_raw_header(fd, raw_block(i) + kStoredBlocks);
    });
}

// The least a store takes: the stream with one pwrite, the header with
// another.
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

// The least a read takes: the memo's blocks with one pread.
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

void BM_raw_read(benchmark::State &state) {
    vexa::test::TempDir dir;
    const int fd = raw_file_of_memos();
    char block[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kMemos; ++i) {
            const off_t at = static_cast<off_t>(raw_block(i) * kBlock);
            must(::lseek(fd, at, SEEK_SET) == at, "lseek");
            for (int64_t b = 0; b < kStoredBlocks; ++b) must(::read(fd, block, kBlock) > 0, "read");
            benchmark::DoNotOptimize(block);
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * kMemos);
}

}  // namespace

BENCHMARK(BM_vxputm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_store_and_header)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_pwrite_and_header)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vxgetm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_pread)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
