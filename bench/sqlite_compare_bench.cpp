// The library beside SQLite on the jobs a user would pick either for: records
// stored and read by number, indexes of text and numeric keys built, searched
// and scanned, memos written and read.  SQLite runs in its fastest mode for
// this work: a file, prepared statements, journal_mode=OFF, synchronous=OFF,
// locking_mode=EXCLUSIVE, every job in one transaction.  Both sides do the
// same job on the same data, alternately, for several rounds; the table at
// the end gives the median of each and the ratio SQLite time / library time
// (above 1: the library is faster).
//
//   sqlite_compare_bench [ROUNDS]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vexa.h"

namespace {

// The job names in main spell these counts out as text, so a change here must be made there too,
// or the printed table states the old sizes.
constexpr int kRecords = 1000000;
constexpr int kRandomReads = 100000;
constexpr int kKeys = 200000;
constexpr int kSearches = 100000;
constexpr int kMemos = 10000;
// The length of a text key as make_data formats it: the letter K and nine digits.
constexpr int kKeyLength = 10;
constexpr int kFieldBytes = 41;  // ID N 8, NAME C 23, NOTE M 10: records of 42 bytes

// Ends the process with status 1 and does not return, so callers go straight on after a check with
// no error path of their own.
[[noreturn]] void die(const char *what, const char *detail) {
    std::fprintf(stderr, "sqlite_compare_bench: %s failed: %s\n", what, detail);
    std::exit(1);
}

// Turns a library status other than SUCCESS into an exit, reporting _vexaerr as it stands right
// after the failed call. The message is a temporary string, and its c_str() stays valid for as
// long as die needs it.
void must(int16_t status, const char *what) {
    if (status != SUCCESS) die(what, ("status " + std::to_string(status) + ", detail " +
                                      std::to_string(_vexaerr)).c_str());
}

// ---------------------------------------------------------------------------
// The data, the same for both sides and every round.

struct Data {
    // Fixed-width text without separators: ID in bytes 0 to 7, NAME in 8 to 30, NOTE in 31 to 40.
    std::vector<std::string> records;      // kRecords records of kFieldBytes bytes
    std::vector<int32_t> read_order;       // kRandomReads record numbers
    std::vector<std::string> text_keys;    // kKeys distinct keys, in random order
    // Runs parallel to text_keys: the entries at one position come from the same number of the
    // shuffled list, so one search_order serves both lists.
    std::vector<double> number_keys;       // kKeys distinct numbers, in random order
    std::vector<int> search_order;         // kSearches positions into the key lists
    std::string memo = std::string(600, 'm');
};

// Builds everything from one generator with a fixed seed, so repeated runs of the program get the
// same data. The parts draw from it in turn: an extra draw in one of them changes all the random
// data made after it.
Data make_data() {
    Data d;
    std::mt19937_64 rng(11);
    d.records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        char id[16];
        // Right-aligned in eight characters, so record 1 starts with seven blanks and a 1. The
        // remainder keeps the number within eight digits; at the present kRecords it changes
        // nothing.
        std::snprintf(id, sizeof id, "%8d", (i + 1) % 100000000);
        std::string r(id);
        for (int c = 0; c < 23; ++c) r += static_cast<char>('A' + rng() % 26);
        // NOTE stays blank in every record; the memo jobs keep their field values apart, in
        // g_fields.
        r += std::string(10, ' ');
        d.records.push_back(r);
    }
    // Record numbers start at 1, hence the + 1: the draws cover 1 to kRecords, and a number may
    // come up more than once.
    for (int i = 0; i < kRandomReads; ++i) d.read_order.push_back(static_cast<int32_t>(rng() % kRecords) + 1);
    // Shuffling the numbers 0 to kKeys - 1 gives a random order without repeats, which is what
    // makes the keys derived from them distinct.
    std::vector<int> perm(kKeys);
    std::iota(perm.begin(), perm.end(), 0);
    std::shuffle(perm.begin(), perm.end(), rng);
    for (int p : perm) {
        char key[16];
        // p = 0 gives K000000003 and p = 1 gives K000000010. The largest p, 199,999, gives
        // 1,399,996, far below the modulus, so no two keys fall together. The leading zeros make
        // byte order agree with numeric order.
        std::snprintf(key, sizeof key, "K%09d", (p * 7 + 3) % 1000000000);
        d.text_keys.emplace_back(key, kKeyLength);
        // Runs from -1000.0 for p = 0 to 298998.5 for p = 199,999, with negative values up to p =
        // 666. Multiples of one half are exact in a double, so an equality search meets the very
        // value that was stored.
        d.number_keys.push_back(p * 1.5 - 1000.0);
    }
    for (int i = 0; i < kSearches; ++i) d.search_order.push_back(static_cast<int>(rng() % kKeys));
    return d;
}

// The bytes are copied as the host holds them, so the host must be little-endian too. The explicit
// length keeps zero bytes inside the key. Such strings do not sort in numeric order, so sorting
// has to be done on the doubles beforehand.
std::string numeric_key(double value) {
    char key[8];
    std::memcpy(key, &value, 8);  // the key layout: an IEEE double, little-endian
    return std::string(key, 8);
}

// ---------------------------------------------------------------------------
// The library's side.

void lib_records_append(const Data &d) {
    // Widths and order must match the bytes make_data lays out, since vxputr gets a bare pointer
    // with no length.
    vxFIELD fields[3] = {{"ID", 'N', 8, 0}, {"NAME", 'C', 23, 0}, {"NOTE", 'M', 10, 0}};
    must(vxcreat("BENCH.DBF", 3, fields), "vxcreat");
    vxDATA *db = nullptr;
    must(vxopen("BENCH.DBF", &db), "vxopen");
    for (const std::string &r : d.records) must(vxputr(db, -987, r.data()), "vxputr");
    must(vxclose(db), "vxclose");
}

void lib_records_scan(const Data &) {
    vxDATA *db = nullptr;
    must(vxopen("BENCH.DBF", &db), "vxopen");
    char record[kFieldBytes + 1];
    uint8_t status = 0;
    // Byte 7 is the last digit of the ID. Digit characters are at least 48, so the sum can be zero
    // only if nothing was read; adding it up also puts the record's contents to use.
    long sum = 0;
    for (int32_t r = 1; r <= kRecords; ++r) {
        must(vxgetr(db, r, record, &status), "vxgetr");
        sum += record[7];
    }
    if (sum == 0) die("scan", "nothing read");
    must(vxclose(db), "vxclose");
}

void lib_records_random(const Data &d) {
    vxDATA *db = nullptr;
    must(vxopen("BENCH.DBF", &db), "vxopen");
    char record[kFieldBytes + 1];
    uint8_t status = 0;
    for (int32_t r : d.read_order) must(vxgetr(db, r, record, &status), "vxgetr");
    must(vxclose(db), "vxclose");
}

// Adds the keys in the order of the list, the one at position i under record number i + 1. Every
// build uses the same file name, so the search and scan jobs work on whichever index was built
// last.
void lib_index_build(const std::vector<std::string> &keys, bool numeric) {
    // The length declared here must equal the size of each string in `keys`, 8 or kKeyLength
    // bytes, because vxakey is given no length.
    must(vxicreat("BENCH.NDX", numeric ? "AMOUNT" : "NAME", numeric ? 8 : kKeyLength, numeric ? 'N' : 'C'),
         "vxicreat");
    vxINDEX *ix = nullptr;
    must(vxiopen("BENCH.NDX", &ix), "vxiopen");
    for (std::size_t i = 0; i < keys.size(); ++i)
        must(vxakey(ix, keys[i].data(), static_cast<int32_t>(i + 1)), "vxakey");
    must(vxiclose(ix), "vxiclose");
}

// `order` holds positions in `keys`, and `keys` must be of the kind the current index was built
// from. Each search is for a key that was added, so a miss counts as a failure and ends the
// program.
void lib_index_search(const std::vector<std::string> &keys, const std::vector<int> &order) {
    vxINDEX *ix = nullptr;
    must(vxiopen("BENCH.NDX", &ix), "vxiopen");
    for (int i : order) {
        int32_t recno = 0;
        must(vxtkey(ix, keys[static_cast<std::size_t>(i)].data(), &recno), "vxtkey");
    }
    must(vxiclose(ix), "vxiclose");
}

void lib_index_scan(int keylen) {
    vxINDEX *ix = nullptr;
    must(vxiopen("BENCH.NDX", &ix), "vxiopen");
    must(vxrewind(ix), "vxrewind");
    // Has room for either kind of key, 10 bytes of text or 8 of a double.
    char key[16];
    int32_t recno = 0;
    int seen = 0;
    while (vxnkey(ix, key, &recno) == SUCCESS) ++seen;
    // The loop above stops at the first status other than SUCCESS, whether the end of the index or
    // an error; the count is what tells an early stop from a full scan.
    if (seen != kKeys) die("scan", "a key count other than the keys added");
    (void)keylen;
    must(vxiclose(ix), "vxiclose");
}

// The ten-byte memo fields that vxputm fills in, one a memo. They carry the result of
// lib_memo_write over to lib_memo_read, which therefore has to run after it.
std::vector<std::string> g_fields;

void lib_memo_write(const Data &d) {
    must(vxmcreat("BENCH.DBT"), "vxmcreat");
    vxMEMO *m = nullptr;
    must(vxmopen("BENCH.DBT", &m), "vxmopen");
    // Starts every round from blank fields, so that no value from the previous round's memo file
    // is passed in for the new one. The strings get their full ten bytes here because vxputm
    // writes into them in place.
    g_fields.assign(kMemos, std::string(10, ' '));
    for (int i = 0; i < kMemos; ++i) must(vxputm(m, d.memo.c_str(), g_fields[static_cast<std::size_t>(i)].data()), "vxputm");
    must(vxmclose(m), "vxmclose");
}

void lib_memo_read(const Data &) {
    vxMEMO *m = nullptr;
    must(vxmopen("BENCH.DBT", &m), "vxmopen");
    // One buffer serves all the reads, sized from the library's memo limit at the time of the call
    // rather than from the 600 bytes written.
    std::vector<char> area(static_cast<std::size_t>(_vexamemolimit) + 100);
    for (const std::string &field : g_fields) must(vxgetm(m, field.c_str(), area.data()), "vxgetm");
    must(vxmclose(m), "vxmclose");
}

// ---------------------------------------------------------------------------
// SQLite's side: one database file, the fastest settings, one transaction
// per job, prepared statements.

class Sqlite {
public:
    // Removes a database left under this name first, so the tables start from nothing; that there
    // may be none to remove is no error. The settings are made before any job opens a transaction,
    // as SQLite refuses to change synchronous inside one.
    Sqlite() {
        std::remove("bench.sqlite");
        if (sqlite3_open("bench.sqlite", &db_) != SQLITE_OK) die("sqlite3_open", sqlite3_errmsg(db_));
        exec("PRAGMA journal_mode=OFF");
        exec("PRAGMA synchronous=OFF");
        exec("PRAGMA locking_mode=EXCLUSIVE");
    }
    // sqlite3_close refuses to close while prepared statements remain, so each job finalizes its
    // own before it returns.
    ~Sqlite() { sqlite3_close(db_); }
    void exec(const char *sql) {
        char *error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) die(sql, error ? error : "?");
    }
    // The caller owns the statement and must finalize it. Tables it names must exist already,
    // which is why the jobs create theirs before preparing the insert.
    sqlite3_stmt *prepare(const char *sql) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) die(sql, sqlite3_errmsg(db_));
        return s;
    }
    // For statements that return no rows. The reset makes the statement ready for new bindings,
    // which SQLite rejects on one that is still in the middle of a run.
    void step_done(sqlite3_stmt *s) {
        if (sqlite3_step(s) != SQLITE_DONE) die("sqlite3_step", sqlite3_errmsg(db_));
        sqlite3_reset(s);
    }

private:
    sqlite3 *db_ = nullptr;
};

// Set in main to its local object before the first job runs; the SQL jobs use it without a check.
Sqlite *g_sql = nullptr;

void sql_records_append(const Data &d) {
    // Each round appends to a fresh table; otherwise the second round would collide with the
    // record numbers of the first.
    g_sql->exec("DROP TABLE IF EXISTS records");
    g_sql->exec("CREATE TABLE records(recno INTEGER PRIMARY KEY, record BLOB)");
    g_sql->exec("BEGIN");
    sqlite3_stmt *s = g_sql->prepare("INSERT INTO records VALUES(?, ?)");
    for (int i = 0; i < kRecords; ++i) {
        sqlite3_bind_int(s, 1, i + 1);
        // SQLITE_STATIC makes SQLite use the bytes where they are, without a copy. That holds
        // because main keeps the Data unchanged for as long as the jobs run.
        sqlite3_bind_blob(s, 2, d.records[static_cast<std::size_t>(i)].data(), kFieldBytes, SQLITE_STATIC);
        g_sql->step_done(s);
    }
    sqlite3_finalize(s);
    g_sql->exec("COMMIT");
}

void sql_records_scan(const Data &) {
    g_sql->exec("BEGIN");
    // recno is the table's own row key, so this order comes from walking the table, with no
    // separate sort.
    sqlite3_stmt *s = g_sql->prepare("SELECT record FROM records ORDER BY recno");
    long sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) sum += static_cast<const char *>(sqlite3_column_blob(s, 0))[7];
    sqlite3_finalize(s);
    g_sql->exec("COMMIT");
    if (sum == 0) die("scan", "nothing read");
}

void sql_records_random(const Data &d) {
    g_sql->exec("BEGIN");
    sqlite3_stmt *s = g_sql->prepare("SELECT record FROM records WHERE recno = ?");
    for (int32_t r : d.read_order) {
        sqlite3_bind_int(s, 1, r);
        if (sqlite3_step(s) != SQLITE_ROW) die("random read", "no row");
        // Ends the read of this row, so that the next record number can be bound.
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    g_sql->exec("COMMIT");
}

// A table whose primary key is the (key, record number) pair: the same
// ordered set of pairs an index file holds.
void sql_index_build(const Data &d, bool numeric, const std::vector<int> &order) {
    g_sql->exec("DROP TABLE IF EXISTS keys");
    g_sql->exec(numeric ? "CREATE TABLE keys(k REAL, recno INTEGER, PRIMARY KEY(k, recno)) WITHOUT ROWID"
                        : "CREATE TABLE keys(k BLOB, recno INTEGER, PRIMARY KEY(k, recno)) WITHOUT ROWID");
    g_sql->exec("BEGIN");
    sqlite3_stmt *s = g_sql->prepare("INSERT INTO keys VALUES(?, ?)");
    // order[n] says which key goes in as the nth, and n + 1 becomes its record number. With an
    // order of {1, 2, 0}, key 1 gets record 1, key 2 record 2 and key 0 record 3, the same pairs
    // lib_index_build makes from a list already put in that order.
    for (std::size_t n = 0; n < order.size(); ++n) {
        const auto i = static_cast<std::size_t>(order[n]);
        if (numeric)
            sqlite3_bind_double(s, 1, d.number_keys[i]);
        else
            sqlite3_bind_blob(s, 1, d.text_keys[i].data(), kKeyLength, SQLITE_STATIC);
        sqlite3_bind_int(s, 2, static_cast<int>(n + 1));
        g_sql->step_done(s);
    }
    sqlite3_finalize(s);
    g_sql->exec("COMMIT");
}

// `numeric` must match the last sql_index_build, since both kinds use the one table name. Asking
// for the lowest record number gives a definite answer for repeated keys too, though the keys here
// are distinct.
void sql_index_search(const Data &d, bool numeric) {
    g_sql->exec("BEGIN");
    sqlite3_stmt *s = g_sql->prepare("SELECT recno FROM keys WHERE k = ? ORDER BY recno LIMIT 1");
    for (int i : d.search_order) {
        const auto at = static_cast<std::size_t>(i);
        if (numeric)
            sqlite3_bind_double(s, 1, d.number_keys[at]);
        else
            sqlite3_bind_blob(s, 1, d.text_keys[at].data(), kKeyLength, SQLITE_STATIC);
        if (sqlite3_step(s) != SQLITE_ROW) die("search", "no row");
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    g_sql->exec("COMMIT");
}

void sql_index_scan() {
    g_sql->exec("BEGIN");
    sqlite3_stmt *s = g_sql->prepare("SELECT k, recno FROM keys ORDER BY k, recno");
    int seen = 0;
    while (sqlite3_step(s) == SQLITE_ROW) ++seen;
    sqlite3_finalize(s);
    g_sql->exec("COMMIT");
    // As on the library's side, the loop ends on an error as well as at the last row, and only the
    // count shows the difference.
    if (seen != kKeys) die("scan", "a key count other than the keys added");
}

void sql_memo_write(const Data &d) {
    g_sql->exec("DROP TABLE IF EXISTS memos");
    g_sql->exec("CREATE TABLE memos(id INTEGER PRIMARY KEY, text TEXT)");
    g_sql->exec("BEGIN");
    // The id is left for SQLite to assign. In the newly created table it counts up from 1, and
    // sql_memo_read relies on that when it asks for 1 to kMemos.
    sqlite3_stmt *s = g_sql->prepare("INSERT INTO memos(text) VALUES(?)");
    for (int i = 0; i < kMemos; ++i) {
        sqlite3_bind_text(s, 1, d.memo.data(), static_cast<int>(d.memo.size()), SQLITE_STATIC);
        g_sql->step_done(s);
    }
    sqlite3_finalize(s);
    g_sql->exec("COMMIT");
}

void sql_memo_read() {
    g_sql->exec("BEGIN");
    sqlite3_stmt *s = g_sql->prepare("SELECT text FROM memos WHERE id = ?");
    for (int i = 1; i <= kMemos; ++i) {
        sqlite3_bind_int(s, 1, i);
        if (sqlite3_step(s) != SQLITE_ROW) die("memo read", "no row");
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    g_sql->exec("COMMIT");
}

// ---------------------------------------------------------------------------

double seconds(const std::function<void()> &job) {
    const auto start = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, leaving the caller's times in round order. An even count yields the upper of
// the two middle values: 1, 2, 3, 4 gives 3. The list must not be empty, which main ensures by
// running at least one round.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Job {
    const char *name;
    std::function<void()> library;
    std::function<void()> sqlite;
    std::vector<double> lib_times, sql_times;
};

}  // namespace

int main(int argc, char **argv) {
    // Without an argument there are three rounds; text that is no number reads as 0 and is raised
    // to 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    vexa::test::TempDir dir;
    const Data d = make_data();
    // Declared after `dir`, so it is destroyed before it: the database is closed by the time the
    // directory object goes away.
    Sqlite sql;
    g_sql = &sql;

    std::vector<std::string> text_random = d.text_keys, text_ascending = d.text_keys;
    std::sort(text_ascending.begin(), text_ascending.end());
    std::vector<std::string> number_random, number_ascending;
    // The conversion to key bytes is done here, ahead of the timing, so it does not count against
    // the library.
    for (double v : d.number_keys) number_random.push_back(numeric_key(v));
    std::vector<double> sorted_numbers = d.number_keys;
    std::sort(sorted_numbers.begin(), sorted_numbers.end());
    for (double v : sorted_numbers) number_ascending.push_back(numeric_key(v));
    // These lists give the SQLite builds the insertion orders that the library gets as rearranged
    // copies of the keys. The random one is plain 0, 1, 2 and so on, because the key lists are in
    // random order already.
    std::vector<int> random_order(kKeys), text_ascending_order(kKeys), number_ascending_order(kKeys);
    std::iota(random_order.begin(), random_order.end(), 0);
    std::iota(text_ascending_order.begin(), text_ascending_order.end(), 0);
    std::sort(text_ascending_order.begin(), text_ascending_order.end(),
              [&](int a, int b) { return d.text_keys[static_cast<std::size_t>(a)] < d.text_keys[static_cast<std::size_t>(b)]; });
    std::iota(number_ascending_order.begin(), number_ascending_order.end(), 0);
    // Sorts positions, not values: the numbers 2.0, -1.0, 0.5 would give 1, 2, 0.
    std::sort(number_ascending_order.begin(), number_ascending_order.end(),
              [&](int a, int b) { return d.number_keys[static_cast<std::size_t>(a)] < d.number_keys[static_cast<std::size_t>(b)]; });

    // Searches of the random-order index look up keys by their position in the
    // random list, which is the order they were added in.
    std::vector<Job> jobs = {
        {"append 1,000,000 records", [&] { lib_records_append(d); }, [&] { sql_records_append(d); }, {}, {}},
        {"sequential read of every record", [&] { lib_records_scan(d); }, [&] { sql_records_scan(d); }, {}, {}},
        {"100,000 random reads by number", [&] { lib_records_random(d); }, [&] { sql_records_random(d); }, {}, {}},
        {"200,000 text keys, ascending", [&] { lib_index_build(text_ascending, false); },
         [&] { sql_index_build(d, false, text_ascending_order); }, {}, {}},
        {"200,000 text keys, random order", [&] { lib_index_build(text_random, false); },
         [&] { sql_index_build(d, false, random_order); }, {}, {}},
        {"100,000 exact text searches", [&] { lib_index_search(text_random, d.search_order); },
         [&] { sql_index_search(d, false); }, {}, {}},
        {"ordered scan of 200,000 text keys", [&] { lib_index_scan(kKeyLength); }, [&] { sql_index_scan(); }, {}, {}},
        {"200,000 numeric keys, ascending", [&] { lib_index_build(number_ascending, true); },
         [&] { sql_index_build(d, true, number_ascending_order); }, {}, {}},
        {"200,000 numeric keys, random order", [&] { lib_index_build(number_random, true); },
         [&] { sql_index_build(d, true, random_order); }, {}, {}},
        {"100,000 exact numeric searches", [&] { lib_index_search(number_random, d.search_order); },
         [&] { sql_index_search(d, true); }, {}, {}},
        {"ordered scan of 200,000 numeric keys", [&] { lib_index_scan(8); }, [&] { sql_index_scan(); }, {}, {}},
        {"10,000 memos of 600 bytes written", [&] { lib_memo_write(d); }, [&] { sql_memo_write(d); }, {}, {}},
        {"10,000 memos read", [&] { lib_memo_read(d); }, [&] { sql_memo_read(); }, {}, {}},
    };
    // Each round runs every job in order (a job reads what the one before it
    // built), the library's side and SQLite's alternating which goes first.
    for (int round = 0; round < rounds; ++round)
        for (Job &job : jobs) {
            // Taking turns keeps one side from always running on what the other has just left in
            // the caches. With three rounds the library goes first in two of them.
            if (round % 2 == 0) {
                job.lib_times.push_back(seconds(job.library));
                job.sql_times.push_back(seconds(job.sqlite));
            } else {
                job.sql_times.push_back(seconds(job.sqlite));
                job.lib_times.push_back(seconds(job.library));
            }
        }
    std::printf("%-38s %12s %12s %14s\n", "job (median of rounds)", "library ms", "SQLite ms", "SQLite/library");
    for (const Job &job : jobs) {
        // Both lists hold one time a round, so the two medians rest on the same number of runs. A
        // library median of 50 ms against 100 ms for SQLite prints a ratio of 2.00.
        const double lib = median(job.lib_times), sq = median(job.sql_times);
        std::printf("%-38s %12.1f %12.1f %14.2f\n", job.name, lib * 1e3, sq * 1e3, sq / lib);
    }
    return 0;
}
