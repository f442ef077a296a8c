// Placeholder screens: each returns -1 until its family's screens are written.
#include "screens.h"

namespace kemtrova {

int16_t tvxatokey() { return -1; }
int16_t tvxkeytoa() { return -1; }

}  // namespace kemtrova
