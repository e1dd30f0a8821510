/* The display test: asks the display for the panel size, takes three blocks
 * of contiguous memory, sets up the primary layer and two OSD layers, paints
 * the OSD layers, shows the result for a few seconds and releases it all. */
#ifndef OSDCHECK_H
#define OSDCHECK_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the test, its lines to `out` and what failed to `err`. Every step is
 * tried even after a failure; the result is 0 when all went through, else 1. */
int osdcheck_main(FILE* out, FILE* err);

#ifdef __cplusplus
}
#endif

#endif
