/* A C caller built against the installed header and library alone. */
#include <stdio.h>
#include <vexa.h>

int main(void) {
    if (_vexamemolimit != 5000 || _vexamemowidth != 66 || _vexaerr != 0) return 1;
    puts("ok");
    return 0;
}
