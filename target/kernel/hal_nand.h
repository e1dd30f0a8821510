/* The NAND layer's front: the chip profile records and interface timing,
 * for the layer's own files and the drivers above it. */
#ifndef HAL_NAND_H
#define HAL_NAND_H

#include "hal_nand_timing.h"
#include "hal_nand_types.h"
#include "hal_os.h"

#endif
