// The 39 screens, one per library function.  Each prints its synopsis, asks
// for the arguments, calls the function and shows what came back; it returns
// the library's status, or -1 when it stopped on its own.
#ifndef KEMTROVA_SCREENS_H
#define KEMTROVA_SCREENS_H

#include <cstdint>

namespace kemtrova {

// Data files: choices 1 to 12 (data_screens.cpp).
int16_t tvxcreat();
int16_t tvxopen();
int16_t tvxclose();
int16_t tvxgetr();
int16_t tvxgetf();
int16_t tvxputr();
int16_t tvxupdr();
int16_t tvxdelete();
int16_t tvxrecall();
int16_t tvxsize();
int16_t tvxrmvr();
int16_t tvxflush();

// Index files: choices 13 to 29 (index_screens.cpp).
int16_t tvxicreat();
int16_t tvxiopen();
int16_t tvxiclose();
int16_t tvxakey();
int16_t tvxrmvkey();
int16_t tvxtkey();
int16_t tvxckey();
int16_t tvxnkey();
int16_t tvxpkey();
int16_t tvxrewind();
int16_t tvxfwd();
int16_t tvxgetrk();
int16_t tvxgetnr();
int16_t tvxgetpr();
int16_t tvxputrk();
int16_t tvxkexpr();
int16_t tvxiflsh();

// Memo files: choices 30 to 34 (memo_screens.cpp).
int16_t tvxmcreat();
int16_t tvxmopen();
int16_t tvxmclose();
int16_t tvxgetm();
int16_t tvxputm();

// Conversions: choices 35 to 39 (conversion_screens.cpp; 37 and 38 in KMTROVA2.cpp).
int16_t tvxatofld();
int16_t tvxfldtoa();
int16_t tvxatokey();
int16_t tvxkeytoa();
int16_t tvxstrcpy();

}  // namespace kemtrova

#endif
