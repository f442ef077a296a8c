/* Prints the header's version and the linked library's, so the check can
   compare both with the package's. */
#include <stdio.h>

#include <vexa.h>

int main(void) {
    printf("%s %d.%d.%d %s\n", VEXA_VERSION, VEXA_VERSION_MAJOR, VEXA_VERSION_MINOR, VEXA_VERSION_PATCH,
           vxversion());
    return 0;
}
