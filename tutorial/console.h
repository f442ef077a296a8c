// Console helpers every screen uses: line and number input, the hexadecimal
// dump, the return-code display and the file name check.
#ifndef KEMTROVA_CONSOLE_H
#define KEMTROVA_CONSOLE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kemtrova {

// Where input comes from: standard input, or a memory stream in tests.
extern std::FILE *console_input;

// Thrown by the input helpers when input has ended; the main loop catches it,
// closes what is still open and ends the program.
struct EndOfInput {};

// Reads one line into buf (size bytes, NUL included).  The line ends at a line
// feed, a carriage return or the end of input; that character is consumed and
// not stored.  Characters beyond size - 1 are read and dropped.  A line that
// ends at the end of input with nothing read throws EndOfInput.
void inputline(char *buf, std::size_t size);
template <std::size_t N>
void inputline(char (&buf)[N]) {
    inputline(buf, N);
}

// Reads a decimal number, asking again until a line starts with a digit; the
// value wraps modulo 2^32, and whatever follows the digits is ignored.
int32_t inputnum();

// Prints count bytes as rows of hexadecimal values and characters.
void hexdump(const void *bytes, int16_t count);

// Prints "\nreturn code : " and the status name; returns the status.
int16_t showcode(int16_t status);

// Refuses (-1, with a message) names of 30 characters or more; 0 otherwise.
int namecheck(const char *name);

}  // namespace kemtrova

#endif
