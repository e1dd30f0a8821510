/*
 * Checks the command-line arguments, turns channel and pin into the driver's names for them
 * through a constant table, and sends one write request to /dev/gpio. tellpin_main takes the
 * arguments from left to right through below and decimal_value, then hands the numbers to
 * write_pin, which relies on them being in range. Error messages go to standard output like the
 * others, so the exit code is what tells a failure apart.
 */
#include "tellpin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include "board_io/board_io.h"
#include "gpio_content.h"

/* PIN(1, 8) is 1 * 32 + 8 = 40. A pin of 32 or more would land among the next channel's entries. */
#define PIN(c, p) ((c)*TELLPIN_PINS + (p))

/* The `...` ranges include both ends: PIN(2, 16)... PIN(2, 21) gives six pins {2, 5}. A {0, 0}
   entry goes to the driver like any other; write_pin does not refuse it. */
const tellpin_map_t MapTbl[TELLPIN_CHANNELS * TELLPIN_PINS] = {
    [PIN(0, 0)] = {0, 18},
    [PIN(0, 1)] = {0, 19},
    [PIN(0, 2)] = {0, 20},
    [PIN(0, 3)] = {0, 21},
    [PIN(0, 4)... PIN(0, 5)] = {0, 22},
    [PIN(0, 6)] = {0, 23},
    [PIN(0, 7)] = {0, 24},
    [PIN(0, 8)] = {0, 12},
    [PIN(0, 9)] = {0, 11},
    [PIN(0, 10)... PIN(0, 11)] = {2, 0},
    [PIN(0, 12)] = {2, 1},
    [PIN(0, 13)] = {2, 2},
    [PIN(0, 14)] = {2, 3},
    [PIN(0, 15)] = {0, 7},
    [PIN(0, 16)... PIN(0, 19)] = {0, 0},
    [PIN(0, 20)] = {2, 26},
    [PIN(0, 21)] = {2, 27},
    [PIN(0, 22)] = {2, 28},
    [PIN(0, 23)] = {2, 29},
    [PIN(0, 24)... PIN(0, 25)] = {2, 30},
    [PIN(0, 26)... PIN(0, 28)] = {2, 34},
    [PIN(0, 29)] = {2, 31},
    [PIN(0, 30)] = {2, 32},
    [PIN(0, 31)] = {0, 0},

    [PIN(1, 0)... PIN(1, 7)] = {0, 8},
    [PIN(1, 8)... PIN(1, 15)] = {2, 5},
    [PIN(1, 16)... PIN(1, 17)] = {3, 13},
    [PIN(1, 18)... PIN(1, 19)] = {2, 33},
    [PIN(1, 20)... PIN(1, 22)] = {2, 14},
    [PIN(1, 23)... PIN(1, 25)] = {2, 15},
    [PIN(1, 26)... PIN(1, 28)] = {2, 16},
    [PIN(1, 29)... PIN(1, 30)] = {2, 17},
    [PIN(1, 31)] = {0, 0},

    [PIN(2, 0)... PIN(2, 7)] = {2, 4},
    [PIN(2, 8)... PIN(2, 15)] = {0, 9},
    [PIN(2, 16)... PIN(2, 21)] = {2, 5},
    [PIN(2, 22)... PIN(2, 31)] = {0, 0},

    [PIN(3, 0)... PIN(3, 10)] = {0, 6},
    [PIN(3, 11)... PIN(3, 24)] = {2, 25},
    [PIN(3, 25)... PIN(3, 31)] = {0, 0},
};

static const char usage_text[] =
    "\nUsage: Tellpin CHANNEL PIN VALUE\n\nWrite value to GPIO pin\n"
    "    CHANNEL    channel of GPIO(0~3)\n"
    "    PIN        pin offset of the channel(0~31)\n"
    "    VALUE      value to write(0/1)\n";

/* A whole decimal number, sign allowed, into *out: 1, or 0 for anything
 * else (empty, trailing text, out of long long's range). */
static int whole_decimal(const char* text, long long* out) {
    const char* digits = text[0] == '-' || text[0] == '+' ? text + 1 : text;
    /* strtoll would skip leading blanks by itself, so " 5" has to be refused here. */
    if (*digits < '0' || *digits > '9') return 0;
    char* end;
    /* strtoll sets errno on overflow but does not clear it, so an old value would spoil the test
       below. */
    errno = 0;
    *out = strtoll(text, &end, 10);
    return errno == 0 && *end == '\0';
}

/* The value: a plain decimal number (sign allowed) of any length, of which
 * only whether it is 0 counts; 1 when it is one, else 0. */
static int decimal_value(const char* text, unsigned* nonzero) {
    const char* digit = text[0] == '-' || text[0] == '+' ? text + 1 : text;
    if (*digit == '\0') return 0;
    *nonzero = 0;
    /* Looking at the digits instead of converting them rules out overflow: "-00" gives 0, "20"
       gives 1. */
    for (; *digit; ++digit) {
        if (*digit < '0' || *digit > '9') return 0;
        if (*digit != '0') *nonzero = 1;
    }
    return 1;
}

/* Channel and pin count as unsigned numbers: -1 is far out of range. */
static int below(const char* text, unsigned long long limit, unsigned* out) {
    long long n;
    /* The cast turns -1 into 18446744073709551615, so one comparison refuses both ends: with limit
       4, 0 to 3 pass. */
    if (!whole_decimal(text, &n) || (unsigned long long)n >= limit) return 0;
    *out = (unsigned)n;
    return 1;
}

static int write_pin(unsigned channel, unsigned pin, unsigned value) {
    tellpin_map_t map = MapTbl[PIN(channel, pin)];
    gpio_content_t record = {
        .pin_index = GPIO_PIN_INDEX(channel, map.func, map.gid, pin),
        .value = value,
        .debounce = 0,
    };
    int fd = board_io_open("/dev/gpio", O_RDWR);
    if (fd < 0) {
        printf("Can't open node /dev/gpio !\n");
        return 1;
    }
    /* The descriptor is closed before ret is looked at, so the error path releases it too. */
    int ret = board_io_ioctl(fd, GPIO_IOCTL_WRITE, &record);
    board_io_close(fd);
    if (ret != 0) {
        printf("GPIO write error! ret = %d \n", ret);
        return 1;
    }
    printf("Write %u to channel[%u] pin[%u]!\n", value, channel, pin);
    return 0;
}

static int fail(const char* message) {
    printf("%s\n", message);
    return 1;
}

int tellpin_main(int argc, char** argv) {
    if (argc < 2) {
        fputs(usage_text, stdout);
        return 0;
    }
    unsigned channel, pin, value;
    /* Each argument is checked before the next one is missed: "Tellpin 9" complains about the
       channel, not about the absent pin. */
    if (!below(argv[1], TELLPIN_CHANNELS, &channel)) return fail("Error: Channel out of range!");
    if (argc < 3) return fail("Error: No pin offset!");
    if (!below(argv[2], TELLPIN_PINS, &pin)) return fail("Error: pin offset out of range!");
    if (argc < 4) return fail("Error: No value!");
    if (!decimal_value(argv[3], &value)) return fail("Error: value is not a decimal number!");
    return write_pin(channel, pin, value);
}
