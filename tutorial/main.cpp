/*
 * Hands the command line to run and exits with its status.
 */
#include "kemtrova.h"

int main(int argc, char **argv) { return kemtrova::run(argc, argv); }
