/* The display test as the board runs it. */
#include <stdio.h>

#include "osdcheck.h"

int main(void) {
    return osdcheck_main(stdout, stderr);
}
