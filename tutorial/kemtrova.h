// kemtrova's program-wide state and its entry point.
#ifndef KEMTROVA_KEMTROVA_H
#define KEMTROVA_KEMTROVA_H

#include <cstdint>

#include "vexa.h"

namespace kemtrova {

// Selected file names: at most 29 characters, possibly empty.
extern char dbfname[50];
extern char ndxname[50];
extern char dbtname[50];

// The one open file of each kind, null while none is open.  Only the open
// screens (choices 2, 14, 31) set them and only the close screens (3, 15, 32)
// clear them.
extern vxDATA *dbffd;
extern vxINDEX *ndxfd;
extern vxMEMO *dbtfd;

// The record buffer record screens read into and build records in.
extern char recbuf[4100];
// Text typed for the conversion screens, and their results.
extern char inbuf[200];
extern char outbuf[200];

// Exit status when standard input ends before choice 99.
inline constexpr int kEndOfInputStatus = 2;

// Runs the whole program: start-up, introduction, menu loop.  Returns the
// exit status.
int run(int argc, char **argv);

// Resets the program-wide state to its start-up values (for in-process runs).
void reset_state();

}  // namespace kemtrova

#endif
