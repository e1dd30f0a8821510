/* Host build: the kernel stand-in serves every facility. */
#ifndef HAL_OS_USER_H
#define HAL_OS_USER_H

#include "kshim/kshim.h"

#endif
