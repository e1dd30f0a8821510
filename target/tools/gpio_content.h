/* The record the board's GPIO driver behind /dev/gpio takes: one pin and the
 * level to drive it to. Shared by the tools that drive pins and the host's
 * fake of the driver. */
#ifndef GPIO_CONTENT_H
#define GPIO_CONTENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define GPIO_CONTENT_ASSERT static_assert
extern "C" {
#else
#define GPIO_CONTENT_ASSERT _Static_assert
#endif

/* The driver's write request. */
#define GPIO_IOCTL_WRITE 0x40044700u

/* A pin as the driver names it. */
#define GPIO_PIN_INDEX(channel, func, gid, pin) \
    ((uint32_t)(channel) << 24 | (uint32_t)(func) << 16 | (uint32_t)(gid) << 8 | (uint32_t)(pin))

typedef struct gpio_content_s {
    uint32_t pin_index;
    uint32_t value;
    uint32_t debounce;
} gpio_content_t;

GPIO_CONTENT_ASSERT(sizeof(gpio_content_t) == 12, "gpio_content_s size");
GPIO_CONTENT_ASSERT(offsetof(gpio_content_t, value) == 4, "gpio_content_s.value moved");
GPIO_CONTENT_ASSERT(offsetof(gpio_content_t, debounce) == 8, "gpio_content_s.debounce moved");

#ifdef __cplusplus
}
#endif

#endif
