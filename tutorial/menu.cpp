// Start-up, the menu and the loop that runs the screens.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "console.h"
#include "kemtrova.h"
#include "screens.h"

namespace kemtrova {

// Runs an interactive study menu on the terminal. run checks the command-line names, lays them
// over the defaults and enters menu_loop, which turns each typed number into a file selection, an
// exit or a screen from kScreens. The selected names, the three file handles and the buffers are
// globals, so they outlast a single screen and the menu can show or test them. reset_state has to
// come before the names are copied in, since it overwrites them. The loop ends either by choice 99
// with no file open or by an EndOfInput exception, which run catches to close what is open.
char dbfname[50];
char ndxname[50];
char dbtname[50];
// Non-null means open: stillopen refuses the exit on it and close_everything closes it. Code that
// closes a file must therefore set its handle back to null.
vxDATA *dbffd = nullptr;
vxINDEX *ndxfd = nullptr;
vxMEMO *dbtfd = nullptr;
// Must hold at least kRecordBufferSize (4100) bytes, because inputrec blanks that many before it
// places the fields.
char recbuf[4100];
char inbuf[200];
char outbuf[200];

namespace {

struct Screen {
    int16_t (*run)();
    bool asks_retry;  // the open and close screens go straight to the menu question
};

// Indexed by menu choice minus 1.
constexpr Screen kScreens[39] = {
    {tvxcreat, true},   {tvxopen, false},   {tvxclose, false},  {tvxgetr, true},
    {tvxgetf, true},    {tvxputr, true},    {tvxupdr, true},    {tvxdelete, true},
    {tvxrecall, true},  {tvxsize, true},    {tvxrmvr, true},    {tvxflush, true},
    {tvxicreat, true},  {tvxiopen, false},  {tvxiclose, false}, {tvxakey, true},
    {tvxrmvkey, true},  {tvxtkey, true},    {tvxckey, true},    {tvxnkey, true},
    {tvxpkey, true},    {tvxrewind, true},  {tvxfwd, true},     {tvxgetrk, true},
    {tvxgetnr, true},   {tvxgetpr, true},   {tvxputrk, true},   {tvxkexpr, true},
    {tvxiflsh, true},   {tvxmcreat, true},  {tvxmopen, false},  {tvxmclose, false},
    {tvxgetm, true},    {tvxputm, true},    {tvxatofld, true},  {tvxfldtoa, true},
    {tvxatokey, true},  {tvxkeytoa, true},  {tvxstrcpy, true},
};

// Names reaching here passed namecheck (under 30 characters); the cut is a
// second guard.
void copy_name(char (&to)[50], const char *from) {
    // The array reference keeps sizeof at 50, so at most 49 characters are copied and the
    // terminator always fits: a 60-character name is cut to 49 and to[49] gets the zero.
    const std::size_t n = std::min(std::strlen(from), sizeof to - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

void introduce() {
    std::printf("\n\nUsage:  kemtrova [data file name] [index file name]");
    std::printf(" [memo file name]\n\n");
    std::printf("\nThis program helps you learn the Vexa functions.");
    std::printf("\n\nBring your Vexa III manual and get ready.\n\n\n\n\n");
    std::fflush(stdout);
    // A moment to read the introduction on a terminal; pointless when piped.
    if (isatty(STDOUT_FILENO)) sleep(1);
    std::printf("\n\n\n\n\n\n");
}

void show_menu() {
    std::printf("\n\n       Vexa III Functions Study Menu     V%s", "Q6.00  ");
    std::printf("\n   Vexa III and kemtrova, an open source project");
    std::printf("\nFree to use, copy and change; no warranty.");
    std::printf("\n  DATA FILE SELECTED : %s", dbfname);
    std::printf("\n INDEX FILE SELECTED : %s", ndxname);
    std::printf("\n  MEMO FILE SELECTED : %s\n", dbtname);
    std::printf("\n 1. vxcreat   15. vxiclose   29. vxiflsh");
    std::printf("\n 2. vxopen    16. vxakey     30. vxmcreat");
    std::printf("\n 3. vxclose   17. vxrmvkey   31. vxmopen");
    std::printf("\n 4. vxgetr    18. vxtkey     32. vxmclose");
    std::printf("\n 5. vxgetf    19. vxckey     33. vxgetm");
    std::printf("\n 6. vxputr    20. vxnkey     34. vxputm");
    std::printf("\n 7. vxupdr    21. vxpkey     35. vxatofld");
    std::printf("\n 8. vxdelete  22. vxrewind   36. vxfldtoa");
    std::printf("\n 9. vxrecall  23. vxfwd      37. vxatokey");
    std::printf("\n10. vxsize    24. vxgetrk    38. vxkeytoa");
    std::printf("\n11. vxrmvr    25. vxgetnr    39. vxstrcpy");
    std::printf("\n12. vxflush   26. vxgetpr    90. Reselect Data File");
    std::printf("\n13. vxicreat  27. vxputrk    91. Reselect Index File");
    std::printf("\n14. vxiopen   28. vxkexpr    92. Reselect Memo File");
    std::printf("\n                             99. END");
    std::printf("\n*   Enter your choice (one of above numbers) > ");
}

// A refused name returns -1 before the copy, so the earlier selection stays. Only the name changes
// here; the handle of an open file is not touched.
int select_name(const char *prompt, char (&name)[50]) {
    std::printf("%s", prompt);
    char line[80];
    inputline(line);
    if (namecheck(line) != 0) return -1;
    copy_name(name, line);
    return 0;
}

int selectdbf() { return select_name("\n* Enter Data File Name > ", dbfname); }
int selectndx() { return select_name("\n* Enter Index File Name > ", ndxname); }
int selectdbt() { return select_name("\n* Enter Memo File Name > ", dbtname); }

// Tests all three handles instead of stopping at the first, so one attempt to leave names every
// file that still has to be closed.
int stillopen() {
    int open = 0;
    if (dbffd) {
        std::printf("\a\nData File Still Open!  Close it before exit.\a");
        open = 1;
    }
    if (ndxfd) {
        std::printf("\a\nIndex File Still Open!  Close it before exit.\a");
        open = 1;
    }
    if (dbtfd) {
        std::printf("\a\nMemo File Still Open!  Close it before exit.\a");
        open = 1;
    }
    return open;
}

// Only the first character counts: "yes" and "Y" agree, while anything else, an empty answer
// included, means no.
bool answered_yes() {
    char answer[16];
    inputline(answer);
    return answer[0] == 'y' || answer[0] == 'Y';
}

// Closing through the library writes whatever still waits in its buffers.
void close_everything() {
    if (dbffd) vxclose(dbffd);
    if (ndxfd) vxiclose(ndxfd);
    if (dbtfd) vxmclose(dbtfd);
    dbffd = nullptr;
    ndxfd = nullptr;
    dbtfd = nullptr;
}

// The menu loop: A shows the menu and reads a choice, B dispatches it, C asks
// whether to try again, D whether to see the menu, E reads a choice after a
// short prompt.  Returns the exit status when choice 99 ends the program.
int menu_loop() {
    enum class State { A, B, C, D, E };
    State state = State::A;
    // Lives outside the loop so that a retry can go from C back to B with the same number.
    int16_t choice = 0;
    for (;;) {
        switch (state) {
        case State::A:
            show_menu();
            choice = static_cast<int16_t>(inputnum());
            state = State::B;
            break;
        case State::B:
            // Tested apart from the screens because these numbers lie outside the table. The menu
            // follows at once and shows the name now selected.
            if (choice == 90 || choice == 91 || choice == 92) {
                (choice == 90 ? selectdbf : choice == 91 ? selectndx : selectdbt)();
                state = State::A;
            } else if (choice == 99) {
                // With a file open, 99 leads back to the menu, where the close screens can be
                // chosen.
                if (!stillopen()) return 0;
                state = State::A;
            } else if (choice >= 1 && choice <= 39) {
                // The range test above keeps the index within 0 to 38. Choice 14 takes
                // kScreens[13], tvxiopen, whose asks_retry is false, so state D follows.
                const Screen &screen = kScreens[choice - 1];
                std::printf("\n");
                const int16_t status = screen.run();
                if (status != 0) std::printf("\n_vexaerr = %d", _vexaerr);
                showcode(status);
                state = screen.asks_retry ? State::C : State::D;
            } else {
                // Any other number, such as 0 or 40, just brings the menu back.
                state = State::A;
            }
            break;
        case State::C:
            std::printf("\n\nTry Again? [your choice was: %d] (y/n) ", choice);
            state = answered_yes() ? State::B : State::D;
            break;
        case State::D:
            std::printf("\nDo you want to see the menu? (y/n) ");
            state = answered_yes() ? State::A : State::E;
            break;
        case State::E:
            std::printf("\n\n* Enter your choice > ");
            choice = static_cast<int16_t>(inputnum());
            state = State::B;
            break;
        }
    }
}

}  // namespace

// Nulls the handles without closing them, so call it only while no file is open.
void reset_state() {
    copy_name(dbfname, "DEFAULT.DBF");
    copy_name(ndxname, "DEFAULT.NDX");
    copy_name(dbtname, "DEFAULT.DBT");
    dbffd = nullptr;
    ndxfd = nullptr;
    dbtfd = nullptr;
    std::memset(recbuf, 0, sizeof recbuf);
    std::memset(inbuf, 0, sizeof inbuf);
    std::memset(outbuf, 0, sizeof outbuf);
}

int run(int argc, char **argv) {
    // An argc of 0 would otherwise give -1.
    const int given = argc > 0 ? argc - 1 : 0;
    if (given > 3) {
        std::printf("\nUsage: kemtrova [data file name] [index file name]");
        std::printf(" [memo file name]");
        std::fflush(stdout);
        return 1;
    }
    reset_state();
    // Every name is checked before the first is copied, so a bad third name ends the program with
    // none of them taken over.
    for (int i = 1; i <= given; ++i)
        if (namecheck(argv[i]) != 0) {
            std::fflush(stdout);
            return 1;
        }
    // Pointers to whole arrays keep the size 50 that copy_name needs. argv[2] goes to names[1],
    // the index name; names not given keep their defaults.
    char(*const names[3])[50] = {&dbfname, &ndxname, &dbtname};
    for (int i = 1; i <= given; ++i) copy_name(*names[i - 1], argv[i]);
    introduce();
    try {
        // A normal return means stillopen found all three handles null, so nothing is left to
        // close here.
        const int status = menu_loop();
        std::fflush(stdout);
        return status;
    } catch (const EndOfInput &) {
        // With input at an end nobody can answer the menu or pick a close screen, so the open
        // files are closed here.
        close_everything();
        std::fflush(stdout);
        return kEndOfInputStatus;
    }
}

}  // namespace kemtrova
