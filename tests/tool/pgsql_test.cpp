// vexa export --format pgsql: the script is loaded with psql into a scratch
// PostgreSQL server that the test starts itself (a fresh cluster in a scratch
// directory, a Unix socket there, no TCP), run as an unprivileged user when
// the test runs as root, and the table is queried back.
#include "support/temp_dir.h"
#include "tool/export_fixture.h"
#include "tool/tool_run.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace vexa::test {
namespace {

// The programs come from one fixed major version, and the trailing slash lets a program's name be
// appended directly.
constexpr const char *kBin = "/usr/lib/postgresql/15/bin/";

// Owns one cluster from construction to destruction: the constructor creates and starts it, psql()
// may be called any number of times, and the destructor stops it and deletes the directory.
class ScratchServer {
public:
    ScratchServer() {
        std::string pattern = "/tmp/vexa-pg-XXXXXX";
        // mkdtemp overwrites the XXXXXX in place, so it needs a writable buffer, and dir_ can be
        // copied only afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        dir_ = pattern;
        if (geteuid() == 0) {
            // The server refuses to run as root.
            passwd *nobody = getpwnam("nobody");
            if (nobody == nullptr) {
                throw std::runtime_error("no user nobody");
            }
            // Set before the first run(), so that initdb, pg_ctl and psql all run as this user.
            as_.uid = static_cast<int>(nobody->pw_uid);
            as_.gid = static_cast<int>(nobody->pw_gid);
            // mkdtemp gives the directory to its creator with mode 0700, so without the chown the
            // unprivileged user could not create data, log or socket in it.
            if (chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                throw std::runtime_error("chown");
            }
        }
        // Trust authentication lets psql connect without a password, and -U creates the role that
        // psql() logs in as.
        RunResult init = run(std::string(kBin) + "initdb",
                             {"-D", dir_ + "/data", "-U", "postgres", "-A", "trust", "-E", "UTF8", "--locale=C",
                              "--no-sync"});
        if (init.status != 0) {
            throw std::runtime_error("initdb: " + init.err + init.out);
        }
        // -w returns once the server accepts connections, so psql can follow at once. -l also
        // takes the server's output off the inherited pipes; otherwise run_program would wait for
        // an end of file that the running server holds back. With no TCP the port just forms part
        // of the socket's name, and must match the one in psql().
        RunResult start = run(std::string(kBin) + "pg_ctl",
                              {"-D", dir_ + "/data", "-w", "-l", dir_ + "/log", "-o",
                               "-k " + dir_ + " -h '' -p 54329 -c fsync=off", "start"});
        if (start.status != 0) {
            throw std::runtime_error("pg_ctl start: " + start.err + start.out + read_text(dir_ + "/log"));
        }
        started_ = true;
    }

    ~ScratchServer() {
        if (started_) {
            // An immediate stop skips the final checkpoint, as the data is thrown away; -w waits
            // for the server to end before its files are removed.
            run(std::string(kBin) + "pg_ctl", {"-D", dir_ + "/data", "-m", "immediate", "-w", "stop"});
        }
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir_, ignored);
    }

    // Runs psql with the script on standard input; unaligned output, no headers.
    RunResult psql(const std::string &script) {
        // A copy, so the script does not stay behind in as_ as input for later runs.
        RunOptions options = as_;
        options.input = script;
        // ON_ERROR_STOP makes a failing statement give a nonzero exit status; without it psql
        // would carry on and exit with 0. -X ignores any psqlrc, and a -h value that starts with a
        // slash is taken as a socket directory.
        return run_program({std::string(kBin) + "psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", dir_,
                            "-p", "54329", "-U", "postgres", "-d", "postgres", "-f", "-"},
                           options);
    }

private:
    RunResult run(const std::string &program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        return run_program(args, as_);
    }

    std::string dir_;
    RunOptions as_;
    bool started_ = false;
};

TEST(ExportPgsql, TheScriptLoadsIntoPostgresqlAndQueriesBack) {
    TempDir dir;
    make_export_fixture();
    // The quote, space and semicolon work only if the export quotes the identifier. The queries
    // below write it as "we""ird; DROP" where it is an identifier, and with a single inner quote
    // where it is a string literal.
    const std::string table = "we\"ird; DROP";
    RunResult script = run_vexa({"export", "PEOPLE.DBF", "--format", "pgsql", "--table", table, "--deleted"});
    ASSERT_EQ(script.status, 0) << script.err;

    ScratchServer server;
    RunResult load = server.psql(script.out);
    ASSERT_EQ(load.status, 0) << load.err << load.out;
    RunResult types = server.psql(
        "SELECT column_name || ' ' || data_type FROM information_schema.columns "
        "WHERE table_name = 'we\"ird; DROP' ORDER BY ordinal_position;");
    ASSERT_EQ(types.status, 0) << types.err;
    EXPECT_EQ(types.out,
              "name character varying\namount numeric\ncount integer\nborn date\nok boolean\nnote text\n"
              "_deleted boolean\n");
    // Each value compared in SQL, so line breaks and tabs need no parsing here.
    RunResult rows = server.psql(
        "SELECT count, amount = 12.50, born = DATE '1990-01-02', ok, "
        "note = E'line one\\r\\nline two\\ttab \\\\ back', name = 'Ann, \"the\" 1st', _deleted "
        "FROM \"we\"\"ird; DROP\" WHERE count = 42;"
        "SELECT count, amount, born IS NULL, ok, note IS NULL, name = U&'Gr\\00FC\\00DFe \\00BD', _deleted "
        "FROM \"we\"\"ird; DROP\" WHERE count = -7;"
        "SELECT count IS NULL, amount IS NULL, born IS NULL, ok IS NULL, note IS NULL, name, _deleted "
        "FROM \"we\"\"ird; DROP\" WHERE count IS NULL;"
        "SELECT count, amount, born, ok, note, name, _deleted FROM \"we\"\"ird; DROP\" WHERE count = 0;"
        "SELECT count(*) FROM \"we\"\"ird; DROP\";");
    ASSERT_EQ(rows.status, 0) << rows.err;
    // psql prints booleans as t or f and NULL as nothing. The second row is the deleted record,
    // hence its final t, and the count of 4 shows that no other rows were loaded.
    EXPECT_EQ(rows.out,
              "42|t|t|t|t|t|f\n"
              "-7|-3.00|t|f|t|t|t\n"
              "t|t|t|t|t||f\n"
              "0|0.25|2000-02-29|t|x|Zed|f\n"
              "4\n");
}

}  // namespace
}  // namespace vexa::test
