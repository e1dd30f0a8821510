/* Tellpin drives one GPIO pin of the board to 0 or 1:
 *   Tellpin CHANNEL PIN VALUE
 * It names the pin to the driver behind /dev/gpio through its own table of
 * the board's pin functions. */
#ifndef TELLPIN_H
#define TELLPIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TELLPIN_CHANNELS 4u
#define TELLPIN_PINS 32u

/* A pin's function and group as the driver knows them. */
typedef struct tellpin_map_s {
    uint8_t func;
    uint8_t gid;
} tellpin_map_t;

/* Indexed by channel * TELLPIN_PINS + pin. */
extern const tellpin_map_t MapTbl[TELLPIN_CHANNELS * TELLPIN_PINS];

/* The whole program: 0 after a write or the usage text, 1 after an error
 * message. */
int tellpin_main(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif
